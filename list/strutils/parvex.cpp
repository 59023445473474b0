// zorvane.list.strutils.parvex: strings split with one separator into one flat list.
//
//   1  def str_parvex(sep, s):
//   2      return [piece for piece in s.split(sep)]
//   3  def multi_str_parvex(sep, *args):
//   4      ls = []
//   5      for a in args:
//   6          ls.extend(a.split(sep))
//   7      return ls
#include "frame/module.h"
#include "frame/routes/split.h"

namespace {
using namespace zv;

Constant split_attribute = identifier("split");

// Whether releasing a buffer of `sep` (as bytes.split does) runs no Python code.
bool has_builtin_buffer(PyObject* sep) noexcept {
    return sep == Py_None || PyBytes_CheckExact(sep) || PyByteArray_CheckExact(sep);
}

Result str_parvex(PyObject* sep, PyObject* s) noexcept {
    if (splits_directly()) {
        // The split of an exact str or bytes, made without the method call, is a new list
        // nothing else holds: the comprehension's list of its pieces.
        Ref ls;
        switch (split_to_list(ls, s, sep)) {
            case Outcome::done: return ls;
            case Outcome::failed: return fail(2);
            case Outcome::declined: break;
        }
    }
    // As in the comprehension, s.split(sep) comes first, then the list.
    Ref pieces = call_method(s, split_attribute.get(), sep);
    if (!pieces) return fail(2);
    // The split of an exact str, or of exact bytes by a separator whose buffer is the
    // interpreter's own, is a new list that no Python code could reach before it returned: it
    // already is the list the comprehension would build from it. (A separator's Python-level
    // `__release_buffer__` runs after bytes.split made its list.)
    if (PyList_CheckExact(pieces.get()) && (PyUnicode_CheckExact(s) || (PyBytes_CheckExact(s) && has_builtin_buffer(sep))))
        return pieces;
    // Anything else is walked as the comprehension walks it: item by item, no length hint.
    Ref ls = Ref::steal(PyList_New(0));
    auto each = [](PyObject* piece) noexcept { return Ref::borrow(piece); };
    if (!ls || !append_each(ls.get(), pieces.get(), each)) return fail(2);
    return ls;
}

// Where Python code can run in multi_str_parvex, and what it reads again after it: the lookup
// and call of a member's own split and the walk of what it returns (and the collector, and
// other threads while that code runs). `args` is a tuple, held by the call; `ls` is held. A
// direct split runs none. Whether the next member may be split directly is asked again after
// that code, which may have moved the recursion limit.
Result multi_str_parvex(PyObject* sep, PyObject* args) noexcept {
    // Room for the pieces of a split from the start, as the method's list has it.
    Ref ls = PyTuple_GET_SIZE(args) > 0 ? new_list_with_room(split_list_room) : Ref::steal(PyList_New(0));
    if (!ls) return fail(4);
    bool direct = splits_directly();
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args); ++i) {
        PyObject* a = PyTuple_GET_ITEM(args, i);
        if (direct) {
            Outcome split = split_into(ls.get(), a, sep);
            if (split == Outcome::done) continue;
            if (split == Outcome::failed) return fail(6);
        }
        Ref pieces = call_method(a, split_attribute.get(), sep);
        if (!pieces || !list_extend(ls.get(), pieces.get())) return fail(6);
        direct = splits_directly_again(direct);
    }
    return ls;
}

constinit Function str_parvex_def = declare<str_parvex>({
    .name = "str_parvex",
    .qualname = "str_parvex",
    .line = 1,
    .params = {{"sep"}, {"s"}},
});

constinit Function multi_str_parvex_def = declare<multi_str_parvex>({
    .name = "multi_str_parvex",
    .qualname = "multi_str_parvex",
    .line = 3,
    .params = {{"sep"}},
    .varargs = "args",
    .locals = {"ls", "a"},
});

Module parvex_module = {
    .dotted_name = "zorvane.list.strutils.parvex",
    .source_path = R"(src\zorvane\list\strutils\parvex.py)",
    .constants = {&split_attribute},
    .functions = {&str_parvex_def, &multi_str_parvex_def},
};

}  // namespace

ZV_MODULE(parvex, parvex_module)
