// The one way into CPython's headers for every file of the frame and of the modules: the
// interpreter's headers, with `Py_ssize_t` lengths, and the oldest interface the frame supports.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <frameobject.h>

#if PY_VERSION_HEX < 0x030A0000
#error "zorvane.list needs the CPython 3.10 interface or later"
#endif

// For error builders and other paths that calls almost never take: out of line, so that the
// common path stays short.
#define ZV_COLD [[gnu::cold, gnu::noinline]]
