// zorvane.list.count: how often each distinct element of a collection occurs.
//
//   1  def elemcount(ls):
//   2      vis = []
//   3      for l in ls:
//   4          if l not in vis:
//   5              vis.append(l)
//   6      return {v: ls.count(v) for v in vis}
#include "frame/module.h"

namespace {
using namespace zv;

Constant count_attribute = identifier("count");

Result elemcount(PyObject* ls) noexcept {
    Ref vis = Ref::steal(PyList_New(0));
    if (!vis) return fail(2);

    Walk walk;
    if (!walk.start(ls)) return fail(3);
    while (Ref l = walk.next()) {
        int seen = PySequence_Contains(vis.get(), l.get());
        if (seen < 0) return fail(4);
        if (!seen && !list_append(vis.get(), l.get())) return fail(5);
    }
    if (Walk::failed()) return fail(3);

    Ref counts = Ref::steal(PyDict_New());
    if (!counts) return fail(6);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(vis.get()); ++i) {
        Ref v = Ref::borrow(PyList_GET_ITEM(vis.get(), i));
        Ref count_method = Ref::steal(PyObject_GetAttr(ls, count_attribute.get()));
        if (!count_method) return fail(6);
        Ref count = call_one(count_method.get(), v.get());
        if (!count || PyDict_SetItem(counts.get(), v.get(), count.get()) < 0) return fail(6);
    }
    return counts;
}

constinit Function elemcount_def = declare<elemcount>({
    .name = "elemcount",
    .qualname = "elemcount",
    .line = 1,
    .params = {{"ls"}},
    .locals = {"vis", "l", "v"},
});

Module count_module = {
    .dotted_name = "zorvane.list.count",
    .source_path = R"(src\zorvane\list\count.py)",
    .constants = {&count_attribute},
    .functions = {&elemcount_def},
};

}  // namespace

ZV_MODULE(count, count_module)
