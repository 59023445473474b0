// Route: the call of one callee per element with the same extra arguments, done with less
// packing than the interpreter's own `f(l, *args, **kwargs)`.
//
// Stands for `func(l, *args, **kwargs)` (ambrel, line 2), on every release. The interpreter
// copies `kwargs` and packs a new tuple for every such call, and hands both to the callee's
// vectorcall entry (which unpacks them onto a stack with a tuple of keyword names) or, where it
// has none, to its call slot. Taken when every key of `kwargs` is an exact str, whose hash is
// cached and whose comparisons run no code, as the route last read it:
// - a callee with a vectorcall entry gets the arguments on one stack with one tuple of keyword
//   names, which is what the entry would unpack that tuple and dict into. Up to 3.13, where the
//   recursion guard counts levels that Python code can see, the call takes one, as it always
//   has (counted inline, in the thread state the walk reads once); from 3.14 the guard only
//   compares the machine stack with its limit and the callee's entry asks it again, so the
//   call is made without it. The entry is read from the callee before each call, as the
//   interpreter reads it (Python code may have changed it: a partial's `__setstate__`, a
//   class's `__call__`, an object's `__class__`);
// - any other callee, and the interpreter's int with keywords (whose vectorcall entry only packs
//   them again for its call slot), is called through its call slot with a tuple and a copy of
//   `kwargs`: a tuple that no one but this walk holds right before the element goes in, and a
//   copy that no one holds and still has the items of `kwargs`, serve the next call;
// - int with the one keyword `base`, an exact int that int accepts as a base, and no other
//   argument: an exact str element goes straight to the conversion int's call slot ends in,
//   inside the guard that slot is called in (nothing that slot does before it can run code or
//   differ: the base is read and checked as the reading found it). Any other element goes
//   through the call slot as above.
// With any other key (a str subclass, whose hash and comparisons may be Python code, or what
// Python code put into `kwargs` later) each call is made as written: a new copy of `kwargs`
// and the interpreter's own call of the callee with it, which hashes and checks the keys.
//
// The rule it keeps: it holds a strong reference to every object it reads past any point where
// Python code, the cyclic collector, or (on a free-threaded build) another thread can run; it
// checks every cached decision again after such a point, or decides per element; it never
// writes into an object that has been handed out unless it resets what that object caches.
// Python code can run:
// - in the callee, which can reach `kwargs` (a finalizer, through gc.get_objects()) and change
//   it, keep or hash the tuple and the dict it was given, or change the iterable;
// - in a finalizer or a `gc.callbacks` entry, where an allocation runs the collector (up to
//   3.11: the copy, the tuples of keyword names and values, a new argument tuple), or where a
//   reference this route lets go of was the last (an earlier reading of `kwargs`, a dict or
//   tuple a call left changed);
// - in the walk's fetch of the next element (an iterator's `__next__`);
// - on a free-threaded build, in another thread at any moment: there no tuple or copy is kept
//   for the next call (another thread may take hold of either through the collector between
//   the check and the write), and `kwargs` is read and compared under its own lock.
// After each of them, before each call, it re-reads: the items of `kwargs`, compared with the
// keys and values it holds from its last reading, and read again, with the way of calling
// decided again, when they differ (when letting go of the earlier reading keeps changing them,
// after a few readings the call is made as written); the callee's vectorcall entry; the
// reference count of the kept tuple and copy, and the items of the copy, right before they are
// handed out. Up to 3.11 an unchanged version tag spares comparing a dict's items, and so does,
// up to 3.13, a dict that no Python code can reach: held by nothing but this call and not
// tracked by the collector. A reused tuple forgets its cached hash (3.14 on) and is tracked by
// the collector again whenever it takes an element.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../protocol.h"

namespace zv {

// `callable(item, *args, **kwargs)` for item after item (see above).
class CallEach {
public:
    // Borrows all three: the caller holds them for the whole walk, which runs on this thread.
    CallEach(PyObject* callable, PyObject* args, PyObject* kwargs) noexcept
        : callable_(callable), args_(args), kwargs_(kwargs), tstate_(thread_state()) {}
    CallEach(const CallEach&) = delete;
    CallEach& operator=(const CallEach&) = delete;
    ~CallEach();

    Ref operator()(PyObject* item) noexcept {
        // The stack serves while kwargs holds what was read for it; every other case, and any
        // change of kwargs (which may change the way of calling), goes the long way.
        if (reading_.way == Way::on_stack && keywords_as_read()) [[likely]]
            if (vectorcallfunc vectorcall = vectorcall_entry(callable_)) [[likely]]
                return call_on_stack(item, vectorcall);
        if (reading_.way == Way::int_of_str && PyUnicode_CheckExact(item) && keywords_as_read()) [[likely]]
            return int_of_str(item);
        return call_otherwise(item);
    }

private:
    // How the calls are made with what was last read of `kwargs`.
    enum class Way : unsigned char {
        unread,
        on_stack,      // exact str keys, a callee with a vectorcall entry (not int with keywords)
        through_slot,  // exact str keys, any other callee: the kept tuple and copy
        int_of_str,    // int with the one keyword base, an exact int in int's range: an exact
                       // str element goes to the conversion int's call ends in, others as
                       // through_slot
        as_written,    // another key: a new copy of kwargs for each call
    };
    // What the route read of `kwargs`, and how it calls with it. Its keys (null when it had
    // none, else the keyword names of every vectorcall) and values are held, so that neither
    // can go while a call made with them runs; only this route ever holds the values.
    struct Reading {
        Way way = Way::unread;
        // A dict that only this route holds and that the collector does not track (up to 3.13,
        // one holding only untracked objects) is out of reach of any Python code: kwargs read
        // so stays as read.
        bool sealed = false;
        std::uint64_t tag = 0;  // the version tag of `kwargs` as read, where dicts have one
        int base = 0;           // with int_of_str: the base as int's call reads it from the value
        Ref names;
        Ref values;
    };

    Ref call_on_stack(PyObject* item, vectorcallfunc vectorcall) noexcept {
        stack_[1] = item;  // borrowed: the walk holds it
        CallGuard level(tstate_, CallGuard::where_depth_counts);
        if (!level) return Ref();
        PyObject* result = vectorcall(callable_, stack_ + 1, nargsf_, reading_.names.get());
        return result ? Ref::steal(result) : no_result();
    }
    // int(item, base=...) for an exact str item and an exact int base that int accepts: the
    // call slot reads the base with PyNumber_AsSsize_t (which runs no code for an exact int),
    // checks its range, and converts a str with PyLong_FromUnicodeObject; the type's generic
    // call around it only checks the result and runs object.__init__, which accepts any
    // arguments for int. What is left is that conversion, inside the guard the call slot is
    // called in.
    Ref int_of_str(PyObject* item) noexcept {
        CallGuard level(tstate_);
        if (!level) return Ref();
        return Ref::steal(PyLong_FromUnicodeObject(item, reading_.base));
    }
    Ref call_otherwise(PyObject* item) noexcept;
    // Whether `dict` holds exactly the keys and values last read from `kwargs`, in that order.
    bool holds_the_keywords(PyObject* dict) const noexcept;
    // Whether `kwargs` still holds what was last read from it (once read). Runs no Python code.
    bool keywords_as_read() noexcept {
        if (!reading_.names) return PyDict_GET_SIZE(kwargs_) == 0;
        if (reading_.sealed || (reading_.tag && compat::dict_version_tag(kwargs_) == reading_.tag)) return true;
        if (!holds_the_keywords(kwargs_)) return false;
        reading_.tag = compat::dict_version_tag(kwargs_);
        return true;
    }
    [[nodiscard]] bool read_keywords() noexcept;
    // Whether the copy kept from the last call can serve the next: no one else holds it, and it
    // still holds the keywords as read (where dicts carry a version tag, an unchanged tag
    // spares comparing the items).
    bool kept_copy_serves() const noexcept {
        PyObject* copy = slot_kwargs_.get();
        if (Py_REFCNT(copy) != 1) return false;
        return copy_sealed_ || (slot_kwargs_tag_ && compat::dict_version_tag(copy) == slot_kwargs_tag_) ||
               holds_the_keywords(copy);
    }
    [[nodiscard]] bool prepare_tuple(PyObject* item) noexcept;
    void after_call_with_tuple() noexcept;
    Ref call_through_slot(PyObject* item) noexcept;
    Ref call_as_written(PyObject* item, Ref copy) noexcept;
    Ref no_result() noexcept;

    PyObject* callable_;  // all three borrowed
    PyObject* args_;
    PyObject* kwargs_;
    PyThreadState* tstate_;
    Reading reading_;
    Ref slot_args_;    // (None, *args) between calls through the call slot
    Ref slot_kwargs_;  // the copy of kwargs the last call through the call slot got, unchanged
    std::uint64_t slot_kwargs_tag_ = 0;  // its version tag as that call left it, where dicts have one
    bool copy_sealed_ = false;  // the kept copy, as its last call left it, is out of reach (as above)
    std::size_t nargsf_ = 0;
    std::size_t stack_room_ = 0;
    PyObject** stack_ = nullptr;  // [free slot, item, args..., keyword values...], all borrowed
    PyObject* inline_stack_[8];
};

}  // namespace zv
