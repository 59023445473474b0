// The call of one callee per element (see call_each.h).
#include "call_each.h"

#include <cassert>
#include <utility>

namespace zv {

CallEach::~CallEach() {
    if (stack_ != inline_stack_) PyMem_Free(stack_);
}

bool CallEach::holds_the_keywords(PyObject* dict) const noexcept {
    ObjectLock lock(dict);  // another thread may change it meanwhile
    PyObject* names = reading_.names.get();
    Py_ssize_t count = names ? PyTuple_GET_SIZE(names) : 0;
    if (PyDict_GET_SIZE(dict) != count) return false;
    Py_ssize_t position = 0;
    PyObject *key, *value;
    for (Py_ssize_t i = 0; i < count; ++i) {  // as many items as it has: no call to find the end
        if (!PyDict_Next(dict, &position, &key, &value) || key != PyTuple_GET_ITEM(names, i) ||
            value != PyTuple_GET_ITEM(reading_.values.get(), i))
            return false;
    }
    return true;
}

// Reads the items of `kwargs` anew, and with them the stack of vectorcalls; true also when
// `kwargs` changed while this ran (the caller then reads it again), false with an exception.
bool CallEach::read_keywords() noexcept {
    Py_ssize_t nargs = PyTuple_GET_SIZE(args_);
    Py_ssize_t count = PyDict_GET_SIZE(kwargs_);
    Ref names, values;
    if (count > 0) {
        values = Ref::steal(PyTuple_New(count));
        if (!values) return false;
        // Out of the collector's lists until it is filled, and for good: only this route ever
        // holds it, so no cycle can pass through it, and no Python code sees it half made.
        PyObject_GC_UnTrack(values.get());
        names = Ref::steal(PyTuple_New(count));  // up to 3.11 this may collect, and so run Python code
        if (!names) return false;
        if (PyDict_GET_SIZE(kwargs_) != count) return true;  // changed meanwhile
    }
    std::size_t size = static_cast<std::size_t>(2 + nargs + count);
    if (size > stack_room_) {
        PyObject** stack = size <= sizeof inline_stack_ / sizeof *inline_stack_
                               ? inline_stack_
                               : static_cast<PyObject**>(PyMem_Malloc(size * sizeof(PyObject*)));
        if (!stack) {
            PyErr_NoMemory();
            return false;
        }
        if (stack_ != inline_stack_) PyMem_Free(stack_);
        stack_ = stack;
        stack_room_ = stack == inline_stack_ ? sizeof inline_stack_ / sizeof *inline_stack_ : size;
        for (Py_ssize_t i = 0; i < nargs; ++i) stack_[2 + i] = PyTuple_GET_ITEM(args_, i);  // args holds them
        nargsf_ = static_cast<std::size_t>(1 + nargs) | PY_VECTORCALL_ARGUMENTS_OFFSET;
    }
    // From here to the end of the reading nothing allocates or runs Python code; without the
    // GIL, another thread may have changed `kwargs` since it was counted, and cannot while
    // its lock is held.
    {
        ObjectLock lock(kwargs_);
        bool exact_str = true;
        Py_ssize_t position = 0, i = 0;
        PyObject *key, *value;
        if constexpr (free_threaded)
            if (PyDict_GET_SIZE(kwargs_) != count) return true;  // changed meanwhile
        while (PyDict_Next(kwargs_, &position, &key, &value)) {
            exact_str = exact_str && PyUnicode_CheckExact(key);
            Py_INCREF(key);
            PyTuple_SET_ITEM(names.get(), i, key);
            Py_INCREF(value);
            PyTuple_SET_ITEM(values.get(), i, value);
            stack_[2 + nargs + i] = value;  // borrowed: the reading holds it
            ++i;
        }
        // The interpreter's int, whose vectorcall entry makes a new tuple and dict for any call
        // with keywords and hands them to its call slot, is called through that slot here, with
        // the tuple and dict that call_through_slot keeps between calls. Only with exact str
        // keys: with others that entry's new dict hashes them, which may run Python code.
        bool int_with_keywords = callable_ == reinterpret_cast<PyObject*>(&PyLong_Type) && count > 0;
        reading_.way = !exact_str ? Way::as_written : int_with_keywords ? Way::through_slot : Way::on_stack;
        if (reading_.way == Way::through_slot && count == 1 && nargs == 0) {
            // Read as int reads it, without the exception its overflow would make: a value
            // past the range of long is outside int's range of bases as well.
            PyObject* base = PyTuple_GET_ITEM(values.get(), 0);
            if (PyLong_CheckExact(base) &&
                PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(names.get(), 0), "base") == 0) {
                int overflow = 0;
                long value = PyLong_AsLongAndOverflow(base, &overflow);
                if (!overflow && (value == 0 || (value >= 2 && value <= 36))) {
                    reading_.way = Way::int_of_str;
                    reading_.base = static_cast<int>(value);
                }
            }
        }
        reading_.tag = compat::dict_version_tag(kwargs_);
        reading_.sealed = Py_REFCNT(kwargs_) == 1 && !PyObject_GC_IsTracked(kwargs_);
    }
    // What was read before, and the copy made of it, go once the new reading is in place: the
    // last reference to a value may go with them, and its finalizer may change `kwargs` again.
    Ref earlier_names = std::exchange(reading_.names, std::move(names));
    Ref earlier_values = std::exchange(reading_.values, std::move(values));
    Ref earlier_copy = std::move(slot_kwargs_);
    return true;
}

Ref CallEach::call_otherwise(PyObject* item) noexcept {
    // Letting go of a kept copy that can serve no more, and reading the keywords again, let go
    // of what they held, which may run Python code: both come before the call. A finalizer may
    // change kwargs once more each time; after a few readings the call is made as written, with
    // a copy of what kwargs holds then.
    if (slot_kwargs_ && !kept_copy_serves()) slot_kwargs_.reset();
    bool as_read = reading_.way != Way::unread && keywords_as_read();
    for (int readings = 0; !as_read && readings < 4; ++readings) {
        if (!read_keywords()) return Ref();
        as_read = reading_.way != Way::unread && keywords_as_read();
    }
    if (!as_read || reading_.way == Way::as_written) return call_as_written(item, Ref());
    if (reading_.way == Way::int_of_str && PyUnicode_CheckExact(item)) return int_of_str(item);
    vectorcallfunc vectorcall = reading_.way == Way::on_stack ? vectorcall_entry(callable_) : nullptr;
    if (!vectorcall) return call_through_slot(item);
    return call_on_stack(item, vectorcall);
}

// Makes slot_args_ the tuple (item, *args) for one call: the one kept from the last call while no
// one else holds it, else a new one.
bool CallEach::prepare_tuple(PyObject* item) noexcept {
    // Judged last, right before the item goes in: from here to the call nothing allocates or
    // runs Python code, so a tuple that only this walk holds now is held by no one when it
    // changes. The collector may have untracked it while it held only untracked objects; the
    // item may be a container, so it is tracked again. Without the GIL, another thread may take
    // hold of a tuple the collector tracks at any moment (gc.get_objects()): none is reused.
    PyObject* call_args = slot_args_.get();
    if (free_threaded || !call_args || Py_REFCNT(call_args) != 1) {
        Py_ssize_t nargs = PyTuple_GET_SIZE(args_);
        slot_args_ = Ref::steal(PyTuple_New(1 + nargs));
        if (!(call_args = slot_args_.get())) return false;
        Py_INCREF(item);
        PyTuple_SET_ITEM(call_args, 0, item);
        for (Py_ssize_t i = 0; i < nargs; ++i) {
            PyObject* arg = PyTuple_GET_ITEM(args_, i);
            Py_INCREF(arg);
            PyTuple_SET_ITEM(call_args, 1 + i, arg);
        }
        return true;
    }
    // The kept tuple is as the last call through it left it: (None, *args), held by no one else.
    assert(PyTuple_CheckExact(call_args) && PyTuple_GET_SIZE(call_args) == 1 + PyTuple_GET_SIZE(args_));
    assert(PyTuple_GET_ITEM(call_args, 0) == Py_None);
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args_); ++i)
        assert(PyTuple_GET_ITEM(call_args, 1 + i) == PyTuple_GET_ITEM(args_, i));
    if (!PyObject_GC_IsTracked(call_args)) PyObject_GC_Track(call_args);
    compat::tuple_forget_hash(call_args);  // whoever hashed it last hashed another element
    Py_INCREF(item);
    Py_SETREF(reinterpret_cast<PyTupleObject*>(call_args)->ob_item[0], item);
    return true;
}

// After a call with the tuple of prepare_tuple(): a tuple the callee kept is its own, and stays
// as it got it; one that no one else holds lets go of the item, as when its tuple is freed, and
// holds None until the next call.
void CallEach::after_call_with_tuple() noexcept {
    PyObject* call_args = slot_args_.get();
    if (free_threaded || Py_REFCNT(call_args) != 1) {
        slot_args_.reset();  // not the last reference, or one whose items others hold: no Python code runs
        return;
    }
    compat::tuple_forget_hash(call_args);
    Py_INCREF(Py_None);
    Py_SETREF(reinterpret_cast<PyTupleObject*>(call_args)->ob_item[0], Py_None);  // the walk holds the item
}

Ref CallEach::call_through_slot(PyObject* item) noexcept {
    // Each call gets a dict of its own: a callee that changes it changes no later call. The copy
    // an earlier call let go of unchanged serves again (judged before the keywords were read).
    if (!slot_kwargs_) {
        Ref copy = Ref::steal(PyDict_Copy(kwargs_));
        if (!copy) return Ref();
        // Up to 3.11 making it may have run the collector, and so Python code that changed
        // `kwargs`: the copy then holds what the call must get, and the call is made as written.
        if (!holds_the_keywords(copy.get())) return call_as_written(item, std::move(copy));
        slot_kwargs_ = std::move(copy);
        copy_sealed_ = false;  // judged once its call is over
    }
    PyObject* copy = slot_kwargs_.get();
    // A kept copy was judged to serve right before this call, and nothing ran since.
    assert(Py_REFCNT(copy) == 1 && holds_the_keywords(copy));
    if (!prepare_tuple(item)) return Ref();
    Ref result = call_with(callable_, slot_args_.get(), copy);
    after_call_with_tuple();
    // A copy the callee kept, or left changed, goes now, as the interpreter lets go of the dict
    // of a call once it returns (changed, it may hold the last reference to something). One it
    // left as it was holds nothing that the keywords as read do not hold. Without the GIL none
    // is kept: another thread may take hold of it at any moment, as of the tuple.
    if (!free_threaded && Py_REFCNT(copy) == 1 && holds_the_keywords(copy)) {
        slot_kwargs_tag_ = compat::dict_version_tag(copy);
        copy_sealed_ = !PyObject_GC_IsTracked(copy);
    } else {
        slot_kwargs_tag_ = 0;
        copy_sealed_ = false;
        slot_kwargs_.reset();
    }
    return result;
}

// A call made as the interpreter makes it, for keys other than exact strs: a new copy of
// `kwargs` for every call (null: make it here), given to the callee's vectorcall entry (which
// hashes and checks the keys as it unpacks them, or packs them into a dict of its own) or else
// to its call slot.
Ref CallEach::call_as_written(PyObject* item, Ref copy) noexcept {
    if (!copy && !(copy = Ref::steal(PyDict_Copy(kwargs_)))) return Ref();
    if (!prepare_tuple(item)) return Ref();
    Ref result;
    if (vectorcall_entry(callable_)) {
        CallGuard level(tstate_, CallGuard::where_depth_counts);
        if (level) {
            result = Ref::steal(PyVectorcall_Call(callable_, slot_args_.get(), copy.get()));
            if (!result && !PyErr_Occurred()) no_result();
        }
    } else {
        result = call_with(callable_, slot_args_.get(), copy.get());
    }
    after_call_with_tuple();
    return result;
}

// A vectorcall gave no result: checked as a call through the callee's call slot checks it
// (PyVectorcall_Call checks it itself when there are keywords, the caller otherwise).
Ref CallEach::no_result() noexcept {
    if (PyErr_Occurred()) return Ref();
    if (reading_.names) PyErr_Format(PyExc_SystemError, "%R returned NULL without setting an exception", callable_);
    else PyErr_SetString(PyExc_SystemError, "NULL result without error in PyObject_Call");
    return Ref();
}

}  // namespace zv
