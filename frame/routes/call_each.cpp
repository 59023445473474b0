// The call of one callee per element (see call_each.h).
#include "call_each.h"

namespace zv {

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
// same order: then it holds what a new copy would hold.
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
    // Where dicts carry a version tag, an unchanged tag spares comparing the items.
    if (!slot_kwargs_ || Py_REFCNT(slot_kwargs_.get()) != 1 ||
        !((slot_kwargs_tag_ && compat::dict_version_tag(slot_kwargs_.get()) == slot_kwargs_tag_) ||
          holds_the_items_of(slot_kwargs_.get(), kwargs_))) {
        slot_kwargs_ = Ref::steal(PyDict_Copy(kwargs_));
        if (!slot_kwargs_) return Ref();
    }
    slot_kwargs_tag_ = compat::dict_version_tag(slot_kwargs_.get());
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

}  // namespace zv
