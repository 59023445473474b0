// zorvane.list.ambrel: a function applied to every element of an iterable.
//
//   1  def ambrel(ls, func, *args, **kwargs):
//   2      return [func(l, *args, **kwargs) for l in ls]
#include "frame/module.h"

namespace {
using namespace zv;

Result ambrel(PyObject* ls, PyObject* func, PyObject* args, PyObject* kwargs) noexcept {
    Ref result = Ref::steal(PyList_New(0));
    if (!result) return fail(2);
    auto apply = [&](PyObject* l) noexcept {
        Ref head = Ref::steal(PyTuple_Pack(1, l));
        if (!head) return Ref();
        Ref call_args = Ref::steal(PyNumber_Add(head.get(), args));
        if (!call_args) return Ref();
        // Each call gets its own dict: a callee that changes it changes no later call.
        Ref call_kwargs = Ref::steal(PyDict_Copy(kwargs));
        if (!call_kwargs) return Ref();
        return call_with(func, call_args.get(), call_kwargs.get());
    };
    if (!append_each(result.get(), ls, apply)) return fail(2);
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
