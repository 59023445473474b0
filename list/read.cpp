// zorvane.list.read: lists of values read from standard input.
//
//   1  def read(n, s="", func=lambda s: s):
//   2      return [func(input(s)) for i in range(n)]
//   3  def read_split(s="", spl=" ", func=lambda s: s):
//   4      return [func(i) for i in input(s).split(spl)]
#include "frame/module.h"
#include "frame/routes/str_split.h"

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

// Whether `func` is one of the default conversion functions, which give the piece itself.
bool is_default_func(PyObject* func) noexcept {
    return is_made_from(func, read_split_default_func) || is_made_from(func, read_default_func);
}

// Where Python code can run in read_split, and what it reads again after it:
// - input: the prompt's __str__, sys.stdout's write and sys.stdin's readline. Whether a default
//   `func` may be left out is decided only after it (below).
// - the split of a line that is not an exact str (a str subclass's own split), and the walk
//   of what a split returns other than a new list: then `func` is called on every piece. An
//   exact str is split at str.split's own entry, which runs none (str_split.h).
// - `func` on each piece, and the collector: the result and the pieces are held throughout.
Result read_split(PyObject* s, PyObject* spl, PyObject* func) noexcept {
    bool default_func = is_default_func(func);
    Ref result;
    if (!default_func && !(result = Ref::steal(PyList_New(0)))) return fail(4);
    Ref line = call_one(input.get(), s);
    if (!line) return fail(4);
    bool line_is_str = PyUnicode_CheckExact(line.get());
    Ref pieces = split_line(line.get(), spl, split_attribute.get());
    line.reset();  // nothing needs the line once it is split
    if (!pieces) return fail(4);
    // The split of an exact str is a new list that nobody else holds: with the pieces as they
    // are, it already is the result, when calling a default `func` on them could neither trip
    // the recursion guard nor be reported to a profile function. That is asked only now: input's
    // readline may have set a profile function or moved the recursion limit, and from input's
    // return on no Python code runs for an exact str.
    if (default_func && line_is_str && PyList_CheckExact(pieces.get()) && guard_allows(1) && !profiler_listening())
        return pieces;
    if (!result && !(result = Ref::steal(PyList_New(0)))) return fail(4);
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
