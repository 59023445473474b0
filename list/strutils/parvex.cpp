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

namespace {
using namespace zv;

Constant split_attribute = identifier("split");

// ls.extend(a.split(sep))
bool extend_with_split(PyObject* ls, PyObject* a, PyObject* sep) noexcept {
    Ref split = Ref::steal(PyObject_GetAttr(a, split_attribute.get()));
    if (!split) return false;
    Ref pieces = call_one(split.get(), sep);
    return pieces && list_extend(ls, pieces.get());
}

Result str_parvex(PyObject* sep, PyObject* s) noexcept {
    Ref ls = Ref::steal(PyList_New(0));
    if (!ls) return fail(2);
    Ref split = Ref::steal(PyObject_GetAttr(s, split_attribute.get()));
    if (!split) return fail(2);
    Ref pieces = call_one(split.get(), sep);
    // Walked as the comprehension walks it: item by item, with no length hint asked for.
    auto each = [](PyObject* piece) noexcept { return Ref::borrow(piece); };
    if (!pieces || !append_each(ls.get(), pieces.get(), each)) return fail(2);
    return ls;
}

Result multi_str_parvex(PyObject* sep, PyObject* args) noexcept {
    Ref ls = Ref::steal(PyList_New(0));
    if (!ls) return fail(4);
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(args); ++i)
        if (!extend_with_split(ls.get(), PyTuple_GET_ITEM(args, i), sep)) return fail(6);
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
