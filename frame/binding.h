// Argument binding and the entry point every function of every module is called through.
#pragma once

#include "declare.h"

namespace zv {

// The Function record a function object was created from (through its definition record).
Function& function_of(PyObject* function) noexcept;

// Whether `object` is a function object this deliverable made from `fn`.
bool is_made_from(PyObject* object, const Function& fn) noexcept;

// The implementation (`ml_meth`) of every definition record: binds the arguments as a
// Python function binds them, runs the body, and adds the traceback entry of a failure.
PyObject* function_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept;

// The defaults getter of a function with defaults computed when its `def` ran: the pair
// (`__defaults__` tuple, None).
PyObject* defaults_getter(PyObject* function) noexcept;

}  // namespace zv
