// Calls, list appends and iteration for the module bodies.
#include "protocol.h"

#include <cstring>

namespace zv {
namespace {

// A direct call or call slot gave no result and set no exception.
PyObject* checked_call_result(PyObject* result) noexcept {
    if (!result && !PyErr_Occurred())
        PyErr_SetString(PyExc_SystemError, "NULL result without error in PyObject_Call");
    return result;
}

}  // namespace

Ref call_one(PyObject* callable, PyObject* arg) noexcept {
    if (PyMethod_Check(callable)) {
        PyObject* stack[2] = {PyMethod_GET_SELF(callable), arg};
        return Ref::steal(PyObject_Vectorcall(PyMethod_GET_FUNCTION(callable), stack, 2, nullptr));
    }
    if (PyCFunction_Check(callable) &&
        (PyCFunction_GET_FLAGS(callable) & ~(METH_CLASS | METH_STATIC | METH_COEXIST)) == METH_O) {
        if (Py_EnterRecursiveCall(compat::call_recursion_suffix)) return Ref();
        PyObject* result = PyCFunction_GET_FUNCTION(callable)(PyCFunction_GET_SELF(callable), arg);
        Py_LeaveRecursiveCall();
        return Ref::steal(checked_call_result(result));
    }
    return Ref::steal(PyObject_Vectorcall(callable, &arg, 1, nullptr));
}

Ref call_with(PyObject* callable, PyObject* args, PyObject* kwargs) noexcept {
    ternaryfunc call = Py_TYPE(callable)->tp_call;
    if (!call) return Ref::steal(PyObject_Call(callable, args, kwargs));
    if (Py_EnterRecursiveCall(compat::call_recursion_suffix)) return Ref();
    PyObject* result = call(callable, args, kwargs);
    Py_LeaveRecursiveCall();
    return Ref::steal(checked_call_result(result));
}

Ref call_method(PyObject* object, PyObject* name, PyObject* arg) noexcept {
    // The free first slot lets a bound callee put its own self in front without copying.
    PyObject* stack[3] = {nullptr, object, arg};
    return Ref::steal(PyObject_VectorcallMethod(name, stack + 1, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

CallEach::~CallEach() {
    if (stack_ != inline_stack_) PyMem_Free(stack_);
}

bool CallEach::prepare_stack() noexcept {
    Py_ssize_t nargs = PyTuple_GET_SIZE(args_);
    Py_ssize_t nkw = PyDict_GET_SIZE(kwargs_);
    std::size_t size = static_cast<std::size_t>(2 + nargs + nkw);
    if (size <= sizeof inline_stack_ / sizeof *inline_stack_) {
        stack_ = inline_stack_;
    } else if (!(stack_ = static_cast<PyObject**>(PyMem_Malloc(size * sizeof(PyObject*))))) {
        PyErr_NoMemory();
        return false;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) stack_[2 + i] = PyTuple_GET_ITEM(args_, i);
    nargsf_ = static_cast<std::size_t>(1 + nargs) | PY_VECTORCALL_ARGUMENTS_OFFSET;
    if (nkw > 0) {
        kwnames_ = Ref::steal(PyTuple_New(nkw));
        if (!kwnames_) return false;
        Py_ssize_t position = 0, i = 0;
        PyObject *key, *value;
        while (PyDict_Next(kwargs_, &position, &key, &value)) {
            Py_INCREF(key);
            PyTuple_SET_ITEM(kwnames_.get(), i, key);
            stack_[2 + nargs + i] = value;  // borrowed: kwargs holds it for the whole walk
            ++i;
        }
    }
    return true;
}

namespace {

// Whether `copy` still holds exactly the items of `original`, the same keys and values in the
// same order: then it cannot be told from a new copy.
bool holds_the_items_of(PyObject* copy, PyObject* original) noexcept {
    if (PyDict_GET_SIZE(copy) != PyDict_GET_SIZE(original)) return false;
    Py_ssize_t copy_position = 0, original_position = 0;
    PyObject *copy_key, *copy_value, *key, *value;
    while (PyDict_Next(original, &original_position, &key, &value)) {
        if (!PyDict_Next(copy, &copy_position, &copy_key, &copy_value) || copy_key != key || copy_value != value)
            return false;
    }
    return true;
}

}  // namespace

Ref CallEach::call_through_slot(PyObject* item) noexcept {
    // Each call gets a dict of its own: a callee that changes it changes no later call. The copy
    // an earlier call let go of unchanged serves again.
    if (!slot_kwargs_ || Py_REFCNT(slot_kwargs_.get()) != 1 || !holds_the_items_of(slot_kwargs_.get(), kwargs_)) {
        slot_kwargs_ = Ref::steal(PyDict_Copy(kwargs_));
        if (!slot_kwargs_) return Ref();
    }
    // The tuple is (item,) + args. It is judged last, right before the item goes in: from here to
    // the call nothing allocates or runs Python code, so a tuple that only this walk holds now is
    // held by no one when it changes. The collector may have untracked it while it held only
    // untracked objects; the item may be a container, so it is tracked again.
    PyObject* call_args = slot_args_.get();
    if (!call_args || Py_REFCNT(call_args) != 1) {
        Py_ssize_t nargs = PyTuple_GET_SIZE(args_);
        slot_args_ = Ref::steal(PyTuple_New(1 + nargs));
        if (!(call_args = slot_args_.get())) return Ref();
        Py_INCREF(Py_None);
        PyTuple_SET_ITEM(call_args, 0, Py_None);
        for (Py_ssize_t i = 0; i < nargs; ++i) {
            PyObject* arg = PyTuple_GET_ITEM(args_, i);
            Py_INCREF(arg);
            PyTuple_SET_ITEM(call_args, 1 + i, arg);
        }
    } else if (!PyObject_GC_IsTracked(call_args)) {
        PyObject_GC_Track(call_args);
    }
    Py_INCREF(item);
    Py_SETREF(reinterpret_cast<PyTupleObject*>(call_args)->ob_item[0], item);
    Ref result = call_with(callable_, call_args, slot_kwargs_.get());
    // Between calls it holds None, so that an item is let go when its call is over, as when its
    // tuple is freed; a tuple the callee kept is its own, and stays as it got it.
    if (Py_REFCNT(call_args) == 1) {
        Py_INCREF(Py_None);
        Py_SETREF(reinterpret_cast<PyTupleObject*>(call_args)->ob_item[0], Py_None);
    }
    return result;
}

// A vectorcall gave no result: checked as a call through the callee's call slot checks it
// (PyVectorcall_Call checks it itself when there are keywords, the caller otherwise).
Ref CallEach::no_result() noexcept {
    if (PyErr_Occurred()) return Ref();
    if (kwnames_) PyErr_Format(PyExc_SystemError, "%R returned NULL without setting an exception", callable_);
    else PyErr_SetString(PyExc_SystemError, "NULL result without error in PyObject_Call");
    return Ref();
}

Ref KeywordCall::operator()(PyObject* arg, PyObject* value) noexcept {
    vectorcallfunc vectorcall = PyCFunction_CheckExact(callable_) ? PyVectorcall_Function(callable_) : nullptr;
    if (!vectorcall) {
        Ref args = Ref::steal(PyTuple_Pack(1, arg));
        if (!args) return Ref();
        Ref kwargs = Ref::steal(PyDict_New());
        if (!kwargs || PyDict_SetItem(kwargs.get(), keyword_, value) < 0) return Ref();
        return call_with(callable_, args.get(), kwargs.get());
    }
    // The call slot of a builtin function hands its arguments to this same entry.
    if (!kwnames_ && !(kwnames_ = Ref::steal(PyTuple_Pack(1, keyword_)))) return Ref();
    PyObject* stack[2] = {arg, value};
    if (Py_EnterRecursiveCall(compat::call_recursion_suffix)) return Ref();
    PyObject* result = vectorcall(callable_, stack, 1, kwnames_.get());
    Py_LeaveRecursiveCall();
    return Ref::steal(checked_call_result(result));
}

// The interpreter's print is the `print` entry of the builtins module's method table; that
// entry is looked for once, then known by its address.
bool PrintCall::is_interpreter_print(PyObject* callable) noexcept {
    static const PyMethodDef* known = nullptr;
    if (!PyCFunction_CheckExact(callable)) return false;
    const PyMethodDef* method = reinterpret_cast<PyCFunctionObject*>(callable)->m_ml;
    if (known) return method == known;
    PyObject* self = PyCFunction_GET_SELF(callable);
    PyModuleDef* def = self && PyModule_Check(self) ? PyModule_GetDef(self) : nullptr;
    if (!def || !def->m_name || !def->m_methods || std::strcmp(def->m_name, "builtins") != 0) return false;
    for (const PyMethodDef* entry = def->m_methods; entry->ml_name; ++entry) {
        if (entry != method) continue;
        if (std::strcmp(entry->ml_name, "print") != 0 || entry->ml_flags != (METH_FASTCALL | METH_KEYWORDS))
            return false;
        known = method;
        return true;
    }
    return false;
}

bool PrintCall::print_here(PyObject* file, PyObject* arg, PyObject* end) noexcept {
    if constexpr (compat::guard_counts_depth) {
        // The levels the call would take, counted as it counts them for what runs inside.
        CallGuard call_level;
        if (!call_level) return false;
        CallGuard print_level;
        return print_level && print_unguarded(file, arg, end);
    }
    return print_unguarded(file, arg, end);
}

bool PrintCall::print_unguarded(PyObject* file, PyObject* arg, PyObject* end) noexcept {
    if (file == Py_None) return true;  // sys.stdout may be None when no standard output is connected
    if (end != Py_None && !PyUnicode_Check(end)) {
        PyErr_Format(PyExc_TypeError, "end must be None or a string, not %.200s", Py_TYPE(end)->tp_name);
        return false;
    }
    return PyFile_WriteObject(arg, file, Py_PRINT_RAW) == 0 &&
           (end == Py_None ? PyFile_WriteString("\n", file) : PyFile_WriteObject(end, file, Py_PRINT_RAW)) == 0;
}

bool list_extend(PyObject* list, PyObject* iterable) noexcept { return compat::list_extend(list, iterable); }

Ref item_at_slowly(PyObject* sequence, Py_ssize_t index) noexcept {
    if (PyTuple_CheckExact(sequence) && index >= 0 && index < PyTuple_GET_SIZE(sequence))
        return Ref::borrow(PyTuple_GET_ITEM(sequence, index));
    PyMappingMethods* mapping = Py_TYPE(sequence)->tp_as_mapping;
    if (!(mapping && mapping->mp_subscript)) {
        PySequenceMethods* methods = Py_TYPE(sequence)->tp_as_sequence;
        if (methods && methods->sq_item) return Ref::steal(PySequence_GetItem(sequence, index));
    }
    Ref key = Ref::steal(PyLong_FromSsize_t(index));
    if (!key) return Ref();
    if (mapping && mapping->mp_subscript) return Ref::steal(mapping->mp_subscript(sequence, key.get()));
    return Ref::steal(PyObject_GetItem(sequence, key.get()));
}

bool Walk::start(PyObject* iterable, Py_ssize_t first) noexcept {
    bool is_list = PyList_CheckExact(iterable);
    if (is_list || PyTuple_CheckExact(iterable)) {
        sequence_ = iterable;
        is_list_ = is_list;
        index_ = first;
        return true;
    }
    iterator_ = Ref::steal(PyObject_GetIter(iterable));
    return static_cast<bool>(iterator_);
}

}  // namespace zv
