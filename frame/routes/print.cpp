// The interpreter's print, done here (see print.h).
#include "print.h"

#include <cstring>
#include <utility>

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
    // The two levels the call of print takes where the guard counts depth, counted as it counts
    // them for what runs inside (the lookup of sys.stdout among it).
    CallGuard call_level(tstate_, CallGuard::where_depth_counts);
    if (!call_level) return false;
    CallGuard print_level(tstate_, CallGuard::where_depth_counts);
    if (!print_level) return false;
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
    return write_str_of(arg, file.get()) &&
           (end == Py_None ? PyFile_WriteString("\n", file.get()) == 0 : write_str_of(end, file.get()));
}

// `file.write(str(object))` as PyFile_WriteObject does it, in its order: `write` read, the str
// made, the call; then the str let go of, the method, and the call's result.
bool PrintCall::write_str_of(PyObject* object, PyObject* file) noexcept {
    if constexpr (compat::free_threaded) {
        if (str_runs_no_code(object)) return write_str_as_method(object, file);
        return PyFile_WriteObject(object, file, Py_PRINT_RAW) == 0;
    }
    PyObject* method = write_method(file);  // borrowed: held by the cache, which only this print changes
    if (!method) return PyFile_WriteObject(object, file, Py_PRINT_RAW) == 0;
    Ref value = Ref::steal(PyObject_Str(object));
    if (!value) return false;
    PyObject* stack[2] = {file, value.get()};
    Ref result = Ref::steal(PyObject_Vectorcall(method, stack, 2, nullptr));
    value.reset();
    return static_cast<bool>(result);
}

// Whether `str(object)` can run no Python code and cannot fail (but for want of memory): an
// exact str is its own str; an exact int of one digit is written out without a digit limit,
// inside one level of the recursion guard, which is asked first. Only then may the str be made
// before `write` is read, as the interpreter's method call reads it, and nothing in this thread
// can tell which came first.
bool PrintCall::str_runs_no_code(PyObject* object) noexcept {
    if (PyUnicode_CheckExact(object)) return true;
    long value;
    return PyLong_CheckExact(object) && compat::small_int_value(object, value) && compat::guard_allows(tstate_, 1);
}

// `file.write(str(object))` by the interpreter's own method call, which reads `write` as
// PyObject_GetAttr would, taking its references inside the lookup, and calls a method found on
// the type with `file` first instead of binding it. Without the GIL that is the sound way to
// skip the bound method: another thread may give the stream a `write` of its own, or rebind
// sys.stdout, at any moment, and the lookup holds what it found until the call is over. The
// str is made first, which only str_runs_no_code() allows.
bool PrintCall::write_str_as_method(PyObject* object, PyObject* file) noexcept {
    Ref value = Ref::steal(PyObject_Str(object));
    if (!value) return false;
    PyObject* stack[2] = {file, value.get()};
    Ref result = Ref::steal(PyObject_VectorcallMethod(write_name_, stack, 2, nullptr));
    value.reset();
    return static_cast<bool>(result);
}

// The `write` that reading `file.write` would bind to `file`, to be called with `file` first
// instead; null where the read must be made. That is where the read runs no Python code and
// gives a method of the type: the stream's type reads attributes generically, its metatype is
// `type`, it and every type of its MRO are immutable (so that what it finds stays the same),
// what it finds is a method descriptor that is no data descriptor, and the instance has no
// attribute of its own (no dict, or an empty one), which would come before it. Without the GIL
// the instance dict could change meanwhile: write_str_as_method() is the way there.
PyObject* PrintCall::write_method(PyObject* file) noexcept {
    PyTypeObject* type = Py_TYPE(file);
    if (stream_type_.get() != reinterpret_cast<PyObject*>(type)) [[unlikely]] {
        stream_write_.reset();
        stream_type_ = Ref::borrow(reinterpret_cast<PyObject*>(type));
        if (type->tp_getattro != PyObject_GenericGetAttr || Py_TYPE(type) != &PyType_Type || !type->tp_mro) return nullptr;
        PyObject* mro = type->tp_mro;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i)
            if (!(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i))->tp_flags & Py_TPFLAGS_IMMUTABLETYPE))
                return nullptr;
        // The type's own read: what the instance's would find in the MRO, unbound.
        Ref found = Ref::steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(type), write_name_));
        if (!found) {
            PyErr_Clear();  // no `write`: the instance's read raises the error
            return nullptr;
        }
        PyTypeObject* kind = Py_TYPE(found.get());
        if (!(kind->tp_flags & Py_TPFLAGS_METHOD_DESCRIPTOR) || kind->tp_descr_set) return nullptr;
        stream_write_ = std::move(found);
    }
    if (!stream_write_) return nullptr;
    Py_ssize_t offset = type->tp_dictoffset;
    if (offset < 0) return nullptr;
    if (offset > 0) {
        PyObject* dict = *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(file) + offset);
        if (dict && (!PyDict_Check(dict) || PyDict_GET_SIZE(dict) != 0)) return nullptr;
    }
    return stream_write_.get();
}

}  // namespace zv
