// The interpreter's print, done here (see print.h).
#include "print.h"

#include <cstring>

namespace zv {
namespace {

// The bits of a definition record's flags that say how it is called; the others (METH_COEXIST,
// and any a later release adds) leave the convention as it is.
constexpr int calling_convention =
    METH_VARARGS | METH_KEYWORDS | METH_NOARGS | METH_O | METH_FASTCALL | METH_METHOD | METH_CLASS | METH_STATIC;

}  // namespace

// The interpreter's print is the `print` entry of the builtins module's method table; that
// entry is looked for once, then known by its address. Threads may find it at once: each
// stores the same address.
bool PrintCall::is_interpreter_print(PyObject* callable) noexcept {
    static const PyMethodDef* known = nullptr;
    if (!PyCFunction_CheckExact(callable)) return false;
    const PyMethodDef* method = reinterpret_cast<PyCFunctionObject*>(callable)->m_ml;
    if (const PyMethodDef* found = compat::load_shared(known)) return method == found;
    PyObject* self = PyCFunction_GET_SELF(callable);
    PyModuleDef* def = self && PyModule_Check(self) ? PyModule_GetDef(self) : nullptr;
    if (!def || !def->m_name || !def->m_methods || std::strcmp(def->m_name, "builtins") != 0) return false;
    for (const PyMethodDef* entry = def->m_methods; entry->ml_name; ++entry) {
        if (entry != method) continue;
        if (std::strcmp(entry->ml_name, "print") != 0 || (entry->ml_flags & calling_convention) != (METH_FASTCALL | METH_KEYWORDS))
            return false;
        compat::store_shared(known, method);
        return true;
    }
    return false;
}

bool PrintCall::print_here(PyObject* arg, PyObject* end) noexcept {
    if constexpr (compat::guard_counts_depth) {
        // The levels the call would take, counted as it counts them for what runs inside
        // (the lookup of sys.stdout among it).
        if (compat::enter_recursive_call(tstate_, compat::call_recursion_suffix)) return false;
        bool printed = false;
        if (!compat::enter_recursive_call(tstate_, compat::call_recursion_suffix)) {
            printed = print_unguarded(arg, end);
            compat::leave_recursive_call(tstate_);
        }
        compat::leave_recursive_call(tstate_);
        return printed;
    }
    return print_unguarded(arg, end);
}

bool PrintCall::print_unguarded(PyObject* arg, PyObject* end) noexcept {
    // Held for the whole print: a __str__ that rebinds sys.stdout cannot free it meanwhile.
    Ref file = Ref::steal(sys_attribute(stdout_));
    if (!file) return false;
    // The interpreter sets sys.stdout to None when it started without a usable standard output
    // (pythonw, a closed descriptor 1); print then writes nothing and succeeds.
    if (file.get() == Py_None) return true;
    if (end != Py_None && !PyUnicode_Check(end)) {
        PyErr_Format(PyExc_TypeError, "end must be None or a string, not %.200s", Py_TYPE(end)->tp_name);
        return false;
    }
    return PyFile_WriteObject(arg, file.get(), Py_PRINT_RAW) == 0 &&
           (end == Py_None ? PyFile_WriteString("\n", file.get()) : PyFile_WriteObject(end, file.get(), Py_PRINT_RAW)) == 0;
}

}  // namespace zv
