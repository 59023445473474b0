// The one way into CPython's headers for every file of the frame and of the modules: the
// interpreter's headers, with `Py_ssize_t` lengths, and the oldest interface the frame supports.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <frameobject.h>

// The releases the frame supports, from the build (tools/supported-pythons), with the GIL and,
// from 3.13 on, free-threaded (Py_GIL_DISABLED): shared state has its own guards there.
#if !defined(ZV_OLDEST_RELEASE) || !defined(ZV_NEWEST_RELEASE) || !defined(ZV_SUPPORTED_RELEASES)
#error "build zorvane.list with its CMakeLists.txt, which names the CPython releases it supports"
#endif
static_assert((PY_VERSION_HEX >> 16) >= ZV_OLDEST_RELEASE && (PY_VERSION_HEX >> 16) <= ZV_NEWEST_RELEASE,
              "zorvane.list builds for " ZV_SUPPORTED_RELEASES " only");

// For error builders and other paths that calls almost never take: out of line, so that the
// common path stays short.
#define ZV_COLD [[gnu::cold, gnu::noinline]]
