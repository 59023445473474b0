// Calling other Python objects, appending to lists and walking iterables, as the module
// bodies do it. Each means exactly what the corresponding Python code means.
#pragma once

#include "ref.h"

namespace zv {

// `callable(arg)`: a bound method is unpacked, a one-argument builtin is called directly
// under the recursion guard, anything else goes through vectorcall.
Ref call_one(PyObject* callable, PyObject* arg) noexcept;

// `callable(*args, **kwargs)` through the callee's call slot, under the recursion guard.
Ref call_with(PyObject* callable, PyObject* args, PyObject* kwargs) noexcept;

// `callable(arg, keyword=value)`. Means what call_with() with a 1-tuple and a one-entry
// dict means; a builtin function is called through its vectorcall entry instead, which
// spares building the dict that it would only take apart again.
Ref call_with_keyword(PyObject* callable, PyObject* arg, PyObject* keyword, PyObject* value) noexcept;

// `list.append(item)`, into spare capacity when there is some. Borrows `item`.
bool list_append(PyObject* list, PyObject* item) noexcept;

// `list.extend(iterable)`.
bool list_extend(PyObject* list, PyObject* iterable) noexcept;

// `sequence[index]`: an index inside an exact list or tuple is read directly; otherwise the
// type's mapping subscript with an int, else its sequence item slot, else generic access.
Ref item_at(PyObject* sequence, Py_ssize_t index) noexcept;

// `for item in iterable`: an exact list or tuple is walked by index against its current
// length; anything else through the iteration protocol.
class Walk {
public:
    // Starts the walk; false with the exception of `iter(iterable)`.
    bool start(PyObject* iterable) noexcept;
    // The next item; null at the end, or with an exception pending (check with failed()).
    Ref next() noexcept;
    // After next() gave null: whether the walk failed rather than ended.
    static bool failed() noexcept { return PyErr_Occurred() != nullptr; }

private:
    PyObject* sequence_ = nullptr;  // borrowed: the caller holds the iterable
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
    while (Ref item = walk.next()) {
        Ref value = each(item.get());
        if (!value || !list_append(list, value.get())) return false;
    }
    return !Walk::failed();
}

}  // namespace zv
