// Route: the interpreter's own print of one object and an ending, done here.
//
// Stands for `print(ls[i], end=sep)` and `print(ls[len(ls) - 1], end=end)` (write, lines 3 and
// 5), on every release. Taken when the module's `print` is the interpreter's own builtin
// (found in the builtins module's method table) and the recursion guard would let the two
// levels of print's call through; print itself is called otherwise. Its work is done as it
// does it: inside those two levels, `sys.stdout` looked up once (through the cache of
// sys_attribute.h), missing or failing as print's lookup fails on each release, and held until
// the print is over; None there printing nothing; the type of `end` checked; both written as
// PyFile_WriteObject writes them: the stream's `write` read, the str made, `write` called with
// it. Where that read can run no Python code and would only bind a method of the stream's type
// (write_method), the method is called with the stream before the str, as the interpreter calls
// a method, without the bound method in between. Without the GIL another thread may change the
// stream's attributes between that check and the call: there, where making the str can run no
// Python code in this thread (an exact str, a one-digit int), it is made first and the
// interpreter's own method call reads `write` and calls it. Print parses its keywords with the generic
// argument parser, which is most of what printing one short item costs.
//
// The route keeps the rule of every route: it holds a strong reference to whatever it reads past
// a point where Python code, the collector or another thread can run, decides again after such
// a point what it decided before it, and writes into nothing it has handed out.
//
// Where Python code can run, and what the route reads again after it:
// - the lookup of `sys.stdout`: a key of the sys dict that compares itself in Python (then no
//   value is kept from the lookup), and other code's dict watchers, which run before each
//   change of the sys dict and read it as it is before; the stream found is held;
// - `str(arg)` and `str(end)` (an element's or a str subclass's `__str__`), and the stream's
//   `write`, each of which may rebind or drop `sys.stdout`, rebind builtins or move the
//   recursion limit: the stream taken stays held for the rest of this print, and the next
//   print looks `sys.stdout` up again (the cache follows every change of the sys dict);
// - the collector and finalizers, wherever an object is made or let go of: the same;
// - between two prints, in write's `len(ls)` and `ls[i]`: each print decides again whether
//   the guard lets it through where the guard counts depth (up to 3.13); from 3.14 the answer
//   stays within the frame. The module's `print` is its own, held for its life.
#pragma once

#include "../protocol.h"
#include "../sys_attribute.h"

namespace zv {

// `print(arg, end=value)` for call after call, `print` being whatever the module found as the
// builtin: done here when the route takes it (above), else called through KeywordCall.
class PrintCall {
public:
    // The thread state is the calling thread's for the whole of the calls it makes.
    PrintCall(PyObject* print, PyObject* end_keyword, PyObject* write_name, SysAttribute& stdout_attribute) noexcept
        : tstate_(compat::guard_thread_state()),
          write_name_(write_name),
          inline_(is_interpreter_print(print) && (compat::guard_counts_depth || compat::guard_allows(tstate_, 2))),
          stdout_(stdout_attribute),
          call_(print, end_keyword) {}
    [[nodiscard]] bool operator()(PyObject* arg, PyObject* end) noexcept {
        // Close to the recursion limit the call itself runs, which fails where it would (where
        // the guard counts, Python code between two prints can move that limit).
        if (inline_ && (!compat::guard_counts_depth || compat::guard_allows(tstate_, 2))) [[likely]]
            return print_here(arg, end);
        return static_cast<bool>(call_(arg, end));
    }

private:
    static bool is_interpreter_print(PyObject* callable) noexcept;
    [[nodiscard]] bool print_here(PyObject* arg, PyObject* end) noexcept;
    [[nodiscard]] bool print_unguarded(PyObject* arg, PyObject* end) noexcept;
    [[nodiscard]] bool write_str_of(PyObject* object, PyObject* file) noexcept;
    bool str_runs_no_code(PyObject* object) noexcept;
    [[nodiscard]] bool write_str_as_method(PyObject* object, PyObject* file) noexcept;
    PyObject* write_method(PyObject* file) noexcept;

    PyThreadState* tstate_;  // where the guard counts in it (up to 3.13); else null
    PyObject* write_name_;   // "write", interned; borrowed from the module
    // The type of the last stream written to, and its `write` when write_method() may call it
    // unbound (else empty); both held, the type being immutable.
    Ref stream_type_;
    Ref stream_write_;
    bool inline_;
    SysAttribute& stdout_;
    KeywordCall call_;
};

}  // namespace zv
