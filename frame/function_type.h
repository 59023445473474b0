// The native function type: the type of every Python-level function of every module.
#pragma once

#include "ref.h"

namespace zv {

// Returns a new (pair of) defaults for `function`: (the `__defaults__` tuple, the
// `__kwdefaults__` value), or null with an exception pending.
using DefaultsGetter = PyObject* (*)(PyObject* function);

// The object layout. The base is CPython's own layout for built-in methods; the fields
// after it keep this order, since modules of separate builds compare the instance size.
struct FunctionObject {
    PyCMethodObject base;  // m_ml: the definition record; m_self: the object itself;
                           // m_module: the dotted module name (`__module__`)
    PyObject* func_dict;
    PyObject* func_name;
    PyObject* func_qualname;
    PyObject* func_doc;
    PyObject* func_globals;
    PyObject* func_code;
    PyObject* func_closure;
    PyObject** defaults;  // the defaults storage: objects computed when the `def` ran
    int defaults_pyobjects;
    std::size_t defaults_size;
    int flags;
    PyObject* defaults_tuple;
    PyObject* defaults_kwdict;
    DefaultsGetter defaults_getter;
    PyObject* func_annotations;
    PyObject* func_is_coroutine;
};

// This deliverable's own copy of the type. Only the first deliverable of the process to
// start makes it ready and publishes it; the others use the published one.
extern PyTypeObject function_type_copy;

inline FunctionObject* as_function(PyObject* object) noexcept {
    return reinterpret_cast<FunctionObject*>(object);
}

// Makes this deliverable's copy of the type ready, to be published as the process's one native
// function type; false with the exception.
bool ready_function_type() noexcept;

// Whether `type` (a published type) is a native function type with this build's layout, so that
// this deliverable may make its functions with it, into `same`; false with an exception.
[[nodiscard]] bool has_function_layout(PyTypeObject* type, bool& same) noexcept;

// Keeps this deliverable's copy of the type as compiled; called once, before it is first made
// ready.
void keep_function_type_as_compiled() noexcept;

// Puts the copy back as compiled when an interpreter life that has ended made it ready, so
// that this life can make it ready afresh.
void forget_function_type() noexcept;

// A new function object of `type` for the definition record `record` (whose call flags are
// METH_FASTCALL | METH_KEYWORDS, the one convention the type calls). Borrows every
// argument; `code` may be null.
Ref new_function(PyTypeObject* type, PyMethodDef* record, PyObject* qualname, PyObject* module_name,
                 PyObject* globals, PyObject* code) noexcept;

// Allocates `count` zero-filled object slots of defaults storage; false with MemoryError.
[[nodiscard]] bool allocate_defaults(PyObject* function, int count) noexcept;

// The implementation (`ml_meth`) of every definition record this deliverable makes: the call
// as the function object's vectorcall entry takes it, without the recursion guard.
PyObject* function_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept;

// The defaults getter of a function with defaults computed when its `def` ran: the pair
// (`__defaults__` tuple, None).
PyObject* defaults_getter(PyObject* function) noexcept;

}  // namespace zv
