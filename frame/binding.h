// Argument binding: from the arguments of a call to the body's bound parameters.
#pragma once

#include <cassert>
#include <cstddef>

#include "declare.h"

namespace zv {

// The Function record a function object was created from (through its definition record).
inline const Function& function_of(PyObject* function) noexcept {
    char* record = reinterpret_cast<char*>(reinterpret_cast<PyCFunctionObject*>(function)->m_ml);
    return *reinterpret_cast<FunctionRuntime*>(record - offsetof(FunctionRuntime, record))->function;
}

// Whether `object` is a function object this deliverable made from `fn`.
bool is_made_from(PyObject* object, const Function& fn) noexcept;

// The default of the optional parameter `i`: a module constant, or the value in the function's
// defaults storage `storage` (borrowed).
inline PyObject* default_of(const Function& fn, PyObject* const* storage, Py_ssize_t i) noexcept {
    const Default& value = fn.params[i].default_value;
    return value.constant ? value.constant->get() : storage[fn.runtime.storage_index[i]];
}

// The body's call once its parameters are bound: `values` holds the named parameters, then
// `*args` and `**kwargs`; the body holds the named ones for the call (declare.h).
[[gnu::always_inline]] inline PyObject* call_bound(const Function& fn, PyObject* const* values) noexcept {
    PyObject* result = fn.body(fn, values);
    assert(result ? !PyErr_Occurred() : PyErr_Occurred() != nullptr);
    return result;
}

// A call of `fn` that `call_bound` cannot take as it is passed: keywords, another number of
// positional arguments than the function names, or `*args` and `**kwargs` to fill. Bound as a
// Python function binds (the TypeErrors at the line of the `def`), then called; `storage` is
// the function's defaults storage.
[[gnu::noinline]] PyObject* bind_and_call(const Function& fn, PyObject* const* storage, PyObject* const* args,
                                          Py_ssize_t nargs, PyObject* kwnames) noexcept;

}  // namespace zv
