// Route: the call of one callee per element with the same extra arguments, done with less
// packing than the interpreter's own `f(l, *args, **kwargs)`.
//
// Stands for `func(l, *args, **kwargs)` (ambrel, line 2), on every release. The interpreter
// packs a new tuple and a new dict for every such call. Here a callee with a vectorcall entry
// gets the arguments on one stack with one tuple of keyword names, which is what the entry
// would unpack that tuple and dict into. Up to 3.13, where the recursion guard counts levels
// that Python code can see, the call takes one, as it always has; from 3.14 the guard only
// compares the machine stack with its limit and the callee's entry asks it again, so the call
// is made without it. Any other callee, and the interpreter's int with
// keywords (whose vectorcall entry only packs them again for its call slot), is called through
// its call slot with a tuple and a copy of `kwargs`: a tuple that no one but this walk holds
// right before the element goes in, and a copy that no one holds and still has the items of
// `kwargs`, serve the next call. Whatever Python code could have got hold of (a callee, a
// finalizer through gc.get_objects()) is never changed, and a tuple the collector untracked
// while it held only simple objects is tracked again before it takes the element.
//
// Edges: tests/test_ambrel.py (test_every_kind_of_callee_gets_element_args_and_keywords,
// test_callee_changing_its_keyword_dict_changes_no_later_call,
// test_callee_keeping_its_tuple_keeps_its_own_element,
// test_dict_a_callee_kept_is_never_the_dict_of_a_later_call,
// test_tuple_python_code_finds_during_a_collection_never_changes,
// test_cycle_through_a_reused_tuple_is_collected, test_int_with_keywords_answers_as_its_own_call,
// test_call_slot_returning_null_without_error), tests/test_differential.py (test_ambrel,
// test_ambrel_calls_a_type_as_python_does).
#pragma once

#include <cstddef>
#include <cstdint>

#include "../protocol.h"

namespace zv {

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
        PyObject* result;
        if constexpr (compat::guard_counts_depth) {
            if (Py_EnterRecursiveCall(compat::call_recursion_suffix)) return Ref();
            result = vectorcall(callable_, stack_ + 1, nargsf_, kwnames_.get());
            Py_LeaveRecursiveCall();
        } else {
            result = vectorcall(callable_, stack_ + 1, nargsf_, kwnames_.get());
        }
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
    std::uint64_t slot_kwargs_tag_ = 0;  // its version tag as that call got it, where dicts have one
    bool through_slot_;
    std::size_t nargsf_ = 0;
    PyObject** stack_ = nullptr;  // [free slot, item, args..., keyword values...]
    PyObject* inline_stack_[8];
};

}  // namespace zv
