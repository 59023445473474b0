// The split of an exact str at str.split's own entry (see str_split.h).
#include "str_split.h"

namespace zv {
namespace {

constinit FastMethod str_split{&PyUnicode_Type, "split"};

}  // namespace

Ref split_line(PyObject* line, PyObject* sep, PyObject* split_name) noexcept {
    if (PyUnicode_CheckExact(line) && guard_allows(1)) [[likely]] {
        if (FastMethod::Entry split = str_split.entry()) return Ref::steal(split(line, &sep, 1, nullptr));
    }
    return call_method(line, split_name, sep);
}

}  // namespace zv
