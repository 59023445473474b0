// Route: the interpreter's own print of one object and an ending, done here.
//
// Stands for `print(ls[i], end=sep)` and `print(ls[len(ls) - 1], end=end)` (write, lines 3 and
// 5), on every release. Taken when the module's `print` is the interpreter's own builtin
// (found in the builtins module's method table), `sys.stdout` can be found, and the recursion
// guard would let the two levels of print's call through; print itself is called otherwise.
// Its work is done as it does it: `sys.stdout` looked up afresh for every print (through the
// cache of sys_attribute.h) and held until the print is over, None there printing nothing,
// the type of `end` checked, both written with PyFile_WriteObject. Print parses its keywords
// with the generic argument parser, which is most of what printing one short item costs.
//
// Edges: tests/test_write.py (test_output_follows_sys_stdout,
// test_each_print_looks_up_sys_stdout_afresh, test_sys_stdout_changed_in_the_sys_dict_is_followed,
// test_sys_dict_key_that_compares_in_python_is_compared_at_every_print,
// test_sys_stdout_is_followed_with_every_dict_watcher_taken, test_last_print_does_what_print_itself_does,
// test_str_that_rebinds_sys_stdout_and_drops_the_old_one, test_other_builtin_function_as_print_is_called,
// test_depth_at_which_printing_fails_is_that_of_a_call_of_print), tests/test_differential.py
// (test_write).
#pragma once

#include "../protocol.h"
#include "../sys_attribute.h"

namespace zv {

// `print(arg, end=value)` for call after call, `print` being whatever the module found as the
// builtin: done here when the route takes it (above), else called through KeywordCall.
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

}  // namespace zv
