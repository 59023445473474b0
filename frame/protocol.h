// Calling other Python objects, appending to lists and walking iterables, as the module
// bodies do it. Each means exactly what the corresponding Python code means.
#pragma once

#include "compat.h"
#include "declare.h"
#include "ref.h"
#include "sys_attribute.h"

namespace zv {

// Whether `nested` calls, each inside the previous, would all pass the interpreter's recursion
// guard from here (see compat::guard_allows).
inline bool guard_allows(int nested) noexcept { return compat::guard_allows(compat::thread_state(), nested); }

// `callable(arg)`: a bound method is unpacked, a one-argument builtin is called directly
// under the recursion guard, anything else goes through vectorcall.
Ref call_one(PyObject* callable, PyObject* arg) noexcept;

// `callable(*args, **kwargs)` through the callee's call slot, under the recursion guard.
Ref call_with(PyObject* callable, PyObject* args, PyObject* kwargs) noexcept;

// `object.name(arg)`, looked up and called as the interpreter calls a method: a method found
// on the type is called with `object` prepended, without a bound-method object in between.
Ref call_method(PyObject* object, PyObject* name, PyObject* arg) noexcept;

// `callable(item, *args, **kwargs)` for item after item, with the same `args` (a tuple) and
// `kwargs` (a dict that only the caller holds and does not change meanwhile). A callee that
// supports vectorcall gets the arguments on a stack, with one tuple of keyword names for all
// calls; any other gets a tuple and a copy of `kwargs` of its own per call, through its call
// slot. A tuple that no one holds any more, and a copy that no one holds and that still has
// the items of `kwargs`, serve the next call; whatever Python code could have got hold of (a
// callee, a finalizer through gc.get_objects()) is never changed.
class CallEach {
public:
    CallEach(PyObject* callable, PyObject* args, PyObject* kwargs) noexcept
        : callable_(callable), args_(args), kwargs_(kwargs), through_slot_(takes_keywords_through_slot(callable, kwargs)) {}
    CallEach(const CallEach&) = delete;
    CallEach& operator=(const CallEach&) = delete;
    ~CallEach();

    Ref operator()(PyObject* item) noexcept {
        vectorcallfunc vectorcall = through_slot_ ? nullptr : PyVectorcall_Function(callable_);
        if (!vectorcall) return call_through_slot(item);
        if (!stack_ && !prepare_stack()) return Ref();
        stack_[1] = item;  // borrowed: the walk holds it
        if (Py_EnterRecursiveCall(compat::call_recursion_suffix)) return Ref();
        PyObject* result = vectorcall(callable_, stack_ + 1, nargsf_, kwnames_.get());
        Py_LeaveRecursiveCall();
        return result ? Ref::steal(result) : no_result();
    }

private:
    // The interpreter's int, whose vectorcall entry makes a new tuple and dict for any call
    // with keywords and hands them to its call slot: the slot is called here with the tuple and
    // dict that call_through_slot keeps between calls.
    static bool takes_keywords_through_slot(PyObject* callable, PyObject* kwargs) noexcept {
        return callable == reinterpret_cast<PyObject*>(&PyLong_Type) && PyDict_GET_SIZE(kwargs) > 0;
    }
    bool prepare_stack() noexcept;
    Ref call_through_slot(PyObject* item) noexcept;
    Ref no_result() noexcept;

    PyObject* callable_;  // all three borrowed
    PyObject* args_;
    PyObject* kwargs_;
    Ref kwnames_;
    Ref slot_args_;    // (None, *args) between calls through the call slot
    Ref slot_kwargs_;  // the copy of kwargs the last call through the call slot got
    bool through_slot_;
    std::size_t nargsf_ = 0;
    PyObject** stack_ = nullptr;  // [free slot, item, args..., keyword values...]
    PyObject* inline_stack_[8];
};

// `callable(arg, keyword=value)` for call after call with the same keyword name. Means what
// call_with() with a 1-tuple and a one-entry dict means; a builtin function is called through
// its vectorcall entry instead, with one tuple of keyword names for all calls, which spares
// building the dict that it would only take apart again.
class KeywordCall {
public:
    KeywordCall(PyObject* callable, PyObject* keyword) noexcept : callable_(callable), keyword_(keyword) {}
    Ref operator()(PyObject* arg, PyObject* value) noexcept;

private:
    PyObject* callable_;  // borrowed
    PyObject* keyword_;   // borrowed
    Ref kwnames_;
};

// `print(arg, end=value)` for call after call, `print` being whatever the module found as the
// builtin. When that is the interpreter's own print, its work is done here as it does it
// (`stdout`, the sys attribute, looked up afresh; None there printing nothing; the type of
// `end` checked; both written with PyFile_WriteObject), under the two levels of the recursion
// guard that the call through KeywordCall would take: print takes its keywords through the
// generic argument parser, whose cost is most of what printing one short item costs. Anything
// else, and the interpreter's print when sys.stdout cannot be found, is called.
class PrintCall {
public:
    PrintCall(PyObject* print, PyObject* end_keyword, SysAttribute& stdout_attribute) noexcept
        : inline_(is_interpreter_print(print) && (compat::guard_counts_depth || guard_allows(2))),
          stdout_(stdout_attribute),
          call_(print, end_keyword) {}
    bool operator()(PyObject* arg, PyObject* end) noexcept {
        // Held for the whole print: a __str__ that rebinds sys.stdout cannot free it meanwhile.
        // Close to the recursion limit the call itself runs, which fails where it would (where
        // the guard counts, Python code between two prints can move that limit).
        bool here = inline_ && (!compat::guard_counts_depth || guard_allows(2));
        Ref file = Ref::steal(here ? sys_attribute(stdout_) : nullptr);
        if (!file) return static_cast<bool>(call_(arg, end));
        return print_here(file.get(), arg, end);
    }

private:
    static bool is_interpreter_print(PyObject* callable) noexcept;
    static bool print_here(PyObject* file, PyObject* arg, PyObject* end) noexcept;
    static bool print_unguarded(PyObject* file, PyObject* arg, PyObject* end) noexcept;

    bool inline_;
    SysAttribute& stdout_;
    KeywordCall call_;
};

// Whether a profile function listens to the calls the frame's functions make of each other
// (they would report events to it).
inline bool profiler_listening() noexcept { return compat::profiler_active(compat::thread_state()); }

// The interpreter's recursion guard around a call, as its own call entries take it: entered on
// construction (false when it raised RecursionError), left on destruction.
class CallGuard {
public:
    CallGuard() noexcept : tstate_(compat::thread_state()) {
        entered_ = compat::enter_recursive_call(tstate_, compat::call_recursion_suffix) == 0;
    }
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;
    ~CallGuard() {
        if (entered_) compat::leave_recursive_call(tstate_);
    }
    explicit operator bool() const noexcept { return entered_; }

private:
    PyThreadState* tstate_;
    bool entered_;
};

// A new empty dict with room for `size` items without growing (new reference, or null with
// MemoryError).
inline PyObject* new_dict_presized(Py_ssize_t size) noexcept { return compat::new_dict_presized(size); }

// `dict[key] = value` for a key whose hash is known already. Borrows everything.
inline bool dict_set_with_hash(PyObject* dict, PyObject* key, PyObject* value, Py_hash_t hash) noexcept {
    return compat::dict_set_known_hash(dict, key, value, hash) == 0;
}

// A new empty list with room for `room` items before it grows, as the interpreter's own splits
// make theirs; null with MemoryError.
inline Ref new_list_with_room(Py_ssize_t room) noexcept {
    Ref list = Ref::steal(PyList_New(room));
    if (list) Py_SET_SIZE(reinterpret_cast<PyVarObject*>(list.get()), 0);  // the room stays allocated
    return list;
}

// `list.append(item)`, into spare capacity when there is some. Borrows `item`.
inline bool list_append(PyObject* list, PyObject* item) noexcept {
    auto* object = reinterpret_cast<PyListObject*>(list);
    Py_ssize_t size = Py_SIZE(object);
    if (size < object->allocated) {
        Py_INCREF(item);
        PyList_SET_ITEM(list, size, item);
        Py_SET_SIZE(object, size + 1);
        return true;
    }
    return PyList_Append(list, item) == 0;
}

// `list.extend(iterable)`.
bool list_extend(PyObject* list, PyObject* iterable) noexcept;

// `sequence[index]`: an index inside an exact list or tuple is read directly; otherwise the
// type's mapping subscript with an int, else its sequence item slot, else generic access.
Ref item_at_slowly(PyObject* sequence, Py_ssize_t index) noexcept;
inline Ref item_at(PyObject* sequence, Py_ssize_t index) noexcept {
    if (PyList_CheckExact(sequence) && index >= 0 && index < PyList_GET_SIZE(sequence))
        return Ref::borrow(PyList_GET_ITEM(sequence, index));
    return item_at_slowly(sequence, index);
}

// `for item in iterable`: an exact list or tuple is walked by index against its current
// length; anything else through the iteration protocol.
class Walk {
public:
    // Starts the walk; false with the exception of `iter(iterable)`. An exact list or tuple
    // may be walked from index `first` on.
    bool start(PyObject* iterable, Py_ssize_t first = 0) noexcept;
    // The next item; null at the end, or with an exception pending (check with failed()).
    Ref next() noexcept {
        if (!sequence_) return Ref::steal(PyIter_Next(iterator_.get()));  // clears StopIteration
        Py_ssize_t size = Py_SIZE(sequence_);  // the current length of the list or tuple
        if (index_ >= size) return Ref();
        return Ref::borrow(items_()[index_++]);
    }
    // After next() gave null: whether the walk failed rather than ended.
    static bool failed() noexcept { return PyErr_Occurred() != nullptr; }

private:
    PyObject** items_() const noexcept {
        return is_list_ ? reinterpret_cast<PyListObject*>(sequence_)->ob_item
                        : reinterpret_cast<PyTupleObject*>(sequence_)->ob_item;
    }

    PyObject* sequence_ = nullptr;  // borrowed: the caller holds the iterable
    bool is_list_ = false;
    Ref iterator_;
    Py_ssize_t index_ = 0;
};

// The loop of `[each(item) for item in iterable]`, appending to `list`: each item is
// converted and appended before the next is fetched. `each` takes the item (borrowed) and
// returns a Ref, null with an exception pending. False when anything failed.
template <class Each>
bool append_each(PyObject* list, PyObject* iterable, Each&& each) noexcept {
    Walk walk;
    if (!walk.start(iterable)) return false;
    // The loop variable: each item is let go only once the next one has been fetched.
    Ref item;
    while ((item = walk.next())) {
        Ref value = each(item.get());
        if (!value || !list_append(list, value.get())) return false;
    }
    return !Walk::failed();
}

}  // namespace zv
