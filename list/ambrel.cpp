// zorvane.list.ambrel: a function applied to every element of an iterable.
//
//   1  def ambrel(ls, func, *args, **kwargs):
//   2      return [func(l, *args, **kwargs) for l in ls]
#include "frame/module.h"
#include "frame/routes/call_each.h"

namespace {
using namespace zv;

Result ambrel(PyObject* ls, PyObject* func, PyObject* args, PyObject* kwargs) noexcept {
    Ref result = Ref::steal(PyList_New(0));
    if (!result) return fail(2);
    // func(l, *args, **kwargs), each call with what kwargs holds when it is made, and with its
    // own copy of kwargs where func could see it.
    CallEach call(func, args, kwargs);
    if (!append_each(result.get(), ls, [&](PyObject* l) noexcept { return call(l); })) return fail(2);
    return result;
}

constinit Function ambrel_def = declare<ambrel>({
    .name = "ambrel",
    .qualname = "ambrel",
    .line = 1,
    .params = {{"ls"}, {"func"}},
    .varargs = "args",
    .varkw = "kwargs",
    .locals = {"l"},
});

Module ambrel_module = {
    .dotted_name = "zorvane.list.ambrel",
    .source_path = R"(src\zorvane\list\ambrel.py)",
    .functions = {&ambrel_def},
};

}  // namespace

ZV_MODULE(ambrel, ambrel_module)
