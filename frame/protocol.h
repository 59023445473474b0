// Calling other Python objects, appending to lists and walking iterables, as the module
// bodies do it. Each means exactly what the corresponding Python code means.
#pragma once

#include <cstring>
#include <utility>

#include "compat.h"
#include "declare.h"
#include "ref.h"

namespace zv {

// Whether `nested` calls, each inside the previous, would all pass the interpreter's recursion
// guard from here (see compat::guard_allows).
inline bool guard_allows(int nested) noexcept { return compat::guard_allows(compat::thread_state(), nested); }

// The vectorcall entry of `callable`, or null where it has none: what PyVectorcall_Function
// reads, read without a call into the interpreter.
inline vectorcallfunc vectorcall_entry(PyObject* callable) noexcept {
    PyTypeObject* type = Py_TYPE(callable);
    if (!PyType_HasFeature(type, Py_TPFLAGS_HAVE_VECTORCALL)) return nullptr;
    vectorcallfunc entry;
    std::memcpy(&entry, reinterpret_cast<char*>(callable) + type->tp_vectorcall_offset, sizeof entry);
    return entry;
}

// The C entry of a builtin type's method that takes its arguments as METH_FASTCALL |
// METH_KEYWORDS: what the interpreter's specialised method call calls, `self` first. Looked for
// once in the type's method table, then known by its address; null where the method is missing
// or takes its arguments another way. Threads may look at once: each stores the same address.
class FastMethod {
public:
    using Entry = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
    constexpr FastMethod(PyTypeObject* type, const char* name) noexcept : type_(type), name_(name) {}
    Entry entry() noexcept {
        const PyMethodDef* found = compat::load_shared(found_);
        if (!found) [[unlikely]] {
            if (!(found = look_up())) return nullptr;
            compat::store_shared(found_, found);
        }
        return reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(found->ml_meth));
    }

private:
    const PyMethodDef* look_up() const noexcept;
    PyTypeObject* type_;
    const char* name_;
    const PyMethodDef* found_ = nullptr;
};

// `callable(arg)`: a bound method is unpacked, a one-argument builtin is called directly
// under the recursion guard, anything else goes through vectorcall.
Ref call_one(PyObject* callable, PyObject* arg) noexcept;

// `callable(*args, **kwargs)` through the callee's call slot, under the recursion guard.
Ref call_with(PyObject* callable, PyObject* args, PyObject* kwargs) noexcept;

// `object.name(arg)`, looked up and called as the interpreter calls a method: a method found
// on the type is called with `object` prepended, without a bound-method object in between.
Ref call_method(PyObject* object, PyObject* name, PyObject* arg) noexcept;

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

// What the frame offers of the compatibility layer under its own names (each explained there).
using compat::dict_set_with_hash;
using compat::free_threaded;
using compat::list_extend;
using compat::new_dict_presized;
using compat::thread_state;
using ObjectLock = compat::CriticalSection;

// Whether a profile function listens to the calls the frame's functions make of each other
// (they would report events to it).
inline bool profiler_listening() noexcept { return compat::profiler_active(compat::thread_state()); }

// The interpreter's recursion guard around one call, as its own call entries take it: entered on
// construction (false when it raised RecursionError), left on destruction. Up to 3.13 the level
// is counted inline in the thread state (compat::enter_recursive_call).
//
// `where_depth_counts` takes the level only where the guard counts depth, up to 3.13: for a
// level the route takes because the code it stands for takes one that Python code can see (the
// recursion limit reached at the same depth). From 3.14 the guard only compares the machine
// stack with its limit, which the callee's own entry asks again, and that level is not taken.
class CallGuard {
public:
    enum Levels : bool { always, where_depth_counts };
    CallGuard() noexcept : CallGuard(compat::thread_state()) {}
    explicit CallGuard(PyThreadState* tstate, Levels levels = always) noexcept {
        if (levels == where_depth_counts && !compat::guard_counts_depth) return;
        if (compat::enter_recursive_call(tstate, compat::call_recursion_suffix) == 0) tstate_ = tstate;
        else passed_ = false;
    }
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;
    ~CallGuard() {
        if (tstate_) compat::leave_recursive_call(tstate_);
    }
    explicit operator bool() const noexcept { return passed_; }

private:
    PyThreadState* tstate_ = nullptr;  // where a level was taken
    bool passed_ = true;
};

// A new empty list with room for `room` items before it grows, as the interpreter's own splits
// make theirs; null with MemoryError.
inline Ref new_list_with_room(Py_ssize_t room) noexcept {
    Ref list = Ref::steal(PyList_New(compat::list_new_takes_room ? room : 0));
    if (list) Py_SET_SIZE(reinterpret_cast<PyVarObject*>(list.get()), 0);  // the room stays allocated
    return list;
}

// `list.append(item)`, into spare capacity when there is some. Borrows `item`.
[[nodiscard]] inline bool list_append(PyObject* list, PyObject* item) noexcept {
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

// The same, taking over the reference `item` holds: the item's count is not touched again right
// after the call that made it wrote it (the interpreter's own appends take theirs over too).
[[nodiscard]] inline bool list_append(PyObject* list, Ref item) noexcept {
    auto* object = reinterpret_cast<PyListObject*>(list);
    Py_ssize_t size = Py_SIZE(object);
    if (size < object->allocated) [[likely]] {
        PyList_SET_ITEM(list, size, item.release());
        Py_SET_SIZE(object, size + 1);
        return true;
    }
    return PyList_Append(list, item.get()) == 0;
}

// `sequence[index]`: an index inside an exact list or tuple is read directly; otherwise the
// type's mapping subscript with an int, else its sequence item slot, else generic access.
Ref item_at_slowly(PyObject* sequence, Py_ssize_t index) noexcept;
inline Ref item_at(PyObject* sequence, Py_ssize_t index) noexcept {
    if (PyList_CheckExact(sequence) && index >= 0)
        if (PyObject* item = compat::list_item_or_null(sequence, index)) return Ref::steal(item);
    return item_at_slowly(sequence, index);
}

// `for item in iterable`: an exact list or tuple is walked by index against its current
// length; anything else through the iteration protocol.
class Walk {
public:
    // Starts the walk; false with the exception of `iter(iterable)`. An exact list or tuple
    // may be walked from index `first` on.
    [[nodiscard]] bool start(PyObject* iterable, Py_ssize_t first = 0) noexcept;
    // The next item into `item`, which is empty at the end; false with the exception pending.
    // The item it held before is let go only once the next one has been fetched.
    [[nodiscard]] bool next(Ref& item) noexcept {
        if (!sequence_) {
            item = Ref::steal(PyIter_Next(iterator_.get()));  // clears StopIteration
            return item || !PyErr_Occurred();
        }
        if (is_list_) {
            PyObject* found = compat::list_item_or_null(sequence_, index_);  // against its current length
            if (found) ++index_;
            item = Ref::steal(found);
            return true;
        }
        Py_ssize_t size = Py_SIZE(sequence_);  // the current length of the tuple
        item = index_ < size ? Ref::borrow(reinterpret_cast<PyTupleObject*>(sequence_)->ob_item[index_++]) : Ref();
        return true;
    }

private:
    PyObject* sequence_ = nullptr;  // borrowed: the caller holds the iterable
    bool is_list_ = false;
    Ref iterator_;
    Py_ssize_t index_ = 0;
};

// The loop of `[each(item) for item in iterable]`, appending to `list`: each item is
// converted and appended before the next is fetched. `each` takes the item (borrowed) and
// returns a Ref, null with an exception pending. False when anything failed.
template <class Each>
[[nodiscard]] bool append_each(PyObject* list, PyObject* iterable, Each&& each) noexcept {
    Walk walk;
    if (!walk.start(iterable)) return false;
    // The loop variable: each item is let go only once the next one has been fetched.
    for (Ref item;;) {
        if (!walk.next(item)) return false;
        if (!item) return true;
        Ref value = each(item.get());
        if (!value || !list_append(list, std::move(value))) return false;
    }
}

}  // namespace zv
