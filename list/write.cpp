// zorvane.list.write: the elements of a sized, indexable collection on standard output.
//
//   1  def write(ls, sep=" ", end="\n"):
//   2      for i in range(len(ls) - 1):
//   3          print(ls[i], end=sep)
//   4      if len(ls) == 0: return
//   5      print(ls[len(ls) - 1], end=end)
#include "frame/module.h"
#include "frame/routes/print.h"

namespace {
using namespace zv;

// `range` only has to exist; the loop counts with a machine integer.
Builtin range = {"range", /*required_only=*/true};
Builtin print = {"print"};

Constant space = text_constant(" ");
Constant newline = text_constant("\n");
Constant end_keyword = identifier("end");
Constant write_name = identifier("write");
SysAttribute sys_stdout = {"stdout"};

// print(ls[i], end=ending)
bool print_item(PrintCall& print_with_end, PyObject* ls, Py_ssize_t i, PyObject* ending) noexcept {
    Ref item = item_at(ls, i);
    return item && print_with_end(item.get(), ending);
}

Result write(PyObject* ls, PyObject* sep, PyObject* end) noexcept {
    PrintCall print_with_end(print.get(), end_keyword.get(), write_name.get(), sys_stdout);
    // The length is taken afresh on lines 2, 4 and 5: the collection may change meanwhile.
    Py_ssize_t length = PyObject_Length(ls);
    if (length < 0) return fail(2);
    for (Py_ssize_t i = 0; i < length - 1; ++i)
        if (!print_item(print_with_end, ls, i, sep)) return fail(3);
    length = PyObject_Length(ls);
    if (length < 0) return fail(4);
    if (length == 0) return Ref::borrow(Py_None);
    length = PyObject_Length(ls);
    if (length < 0 || !print_item(print_with_end, ls, length - 1, end)) return fail(5);
    return Ref::borrow(Py_None);
}

constinit Function write_def = declare<write>({
    .name = "write",
    .qualname = "write",
    .line = 1,
    .params = {{"ls"}, {"sep", defaults_to(space)}, {"end", defaults_to(newline)}},
    .locals = {"i"},
});

Module write_module = {
    .dotted_name = "zorvane.list.write",
    .source_path = R"(src\zorvane\list\write.py)",
    .builtins = {&range, &print},
    .sys_attributes = {&sys_stdout},
    .constants = {&space, &newline, &end_keyword, &write_name},
    .functions = {&write_def},
};

}  // namespace

ZV_MODULE(write, write_module)
