// zorvane.list.read: lists of values read from standard input.
//
//   1  def read(n, s="", func=lambda s: s):
//   2      return [func(input(s)) for i in range(n)]
//   3  def read_split(s="", spl=" ", func=lambda s: s):
//   4      return [func(i) for i in input(s).split(spl)]
#include "frame/module.h"

namespace {
using namespace zv;

Builtin range = {"range"};
Builtin input = {"input"};

Constant empty = text_constant("");
Constant space = text_constant(" ");
Constant split_attribute = identifier("split");

// The default conversion functions hand back the very object they are given.
Result identity(PyObject* s) noexcept { return Ref::borrow(s); }

constinit Function read_default_func = declare<identity>({
    .name = "lambda",
    .qualname = "read.<locals>.<lambda>",
    .line = 1,
    .params = {{"s"}},
    .has_code = false,
});

constinit Function read_split_default_func = declare<identity>({
    .name = "lambda1",
    .qualname = "read_split.<locals>.<lambda>",
    .line = 3,
    .params = {{"s"}},
    .has_code = false,
});

Result read(PyObject* n, PyObject* s, PyObject* func) noexcept {
    Ref result = Ref::steal(PyList_New(0));
    if (!result) return fail(2);
    Ref indexes = call_one(range.get(), n);
    // One line is read and converted before the next is read: nothing is read ahead.
    auto read_line = [&](PyObject*) noexcept {
        Ref line = call_one(input.get(), s);
        return line ? call_one(func, line.get()) : Ref();
    };
    if (!indexes || !append_each(result.get(), indexes.get(), read_line)) return fail(2);
    return result;
}

// Whether calling `func` on a piece gives the piece and nothing else: it is a default
// conversion function, and the call could neither trip the recursion guard nor be reported
// to a profile function.
bool returns_its_argument(PyObject* func) noexcept {
    return (is_made_from(func, read_split_default_func) || is_made_from(func, read_default_func)) &&
           guard_allows(1) && !profiler_listening();
}

Result read_split(PyObject* s, PyObject* spl, PyObject* func) noexcept {
    bool same_pieces = returns_its_argument(func);
    Ref result;
    if (!same_pieces && !(result = Ref::steal(PyList_New(0)))) return fail(4);
    Ref line = call_one(input.get(), s);
    if (!line) return fail(4);
    bool line_is_str = PyUnicode_CheckExact(line.get());
    Ref pieces;
    if (line_is_str && splits_directly() && split_to_list(pieces, line.get(), spl) == SplitOutcome::failed)
        return fail(4);
    if (!pieces) pieces = call_method(line.get(), split_attribute.get(), spl);
    line.reset();  // nothing needs the line once it is split
    if (!pieces) return fail(4);
    if (same_pieces) {
        // The split of an exact str is a new list that nobody else holds: with the pieces
        // as they are, it already is the result.
        if (line_is_str && PyList_CheckExact(pieces.get())) return pieces;
        auto same = [](PyObject* i) noexcept { return Ref::borrow(i); };
        result = Ref::steal(PyList_New(0));
        if (!result || !append_each(result.get(), pieces.get(), same)) return fail(4);
        return result;
    }
    auto convert = [&](PyObject* i) noexcept { return call_one(func, i); };
    if (!append_each(result.get(), pieces.get(), convert)) return fail(4);
    return result;
}

constinit Function read_def = declare<read>({
    .name = "read",
    .qualname = "read",
    .line = 1,
    .params = {{"n"}, {"s", defaults_to(empty)}, {"func", defaults_to(read_default_func)}},
    .locals = {"i"},
});

constinit Function read_split_def = declare<read_split>({
    .name = "read_split",
    .qualname = "read_split",
    .line = 3,
    .params = {{"s", defaults_to(empty)}, {"spl", defaults_to(space)}, {"func", defaults_to(read_split_default_func)}},
    .locals = {"i"},
});

Module read_module = {
    .dotted_name = "zorvane.list.read",
    .source_path = R"(src\zorvane\list\read.py)",
    .builtins = {&range, &input},
    .constants = {&empty, &space, &split_attribute},
    .functions = {&read_def, &read_split_def},
};

}  // namespace

ZV_MODULE(read, read_module)
