// The split of an exact str at str.split's own entry (see str_split.h).
#include "str_split.h"

#include <cstring>

#include "../compat.h"

namespace zv {
namespace {

// The entry's type: METH_FASTCALL | METH_KEYWORDS, spelt out (its name in the headers changed).
using FastKeywordsEntry = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// str.split's record in the str type's method table, looked for once, then known by its
// address; null where it is missing or takes its arguments another way. Threads may find it at
// once: each stores the same address.
FastKeywordsEntry str_split_entry() noexcept {
    static const PyMethodDef* known = nullptr;
    const PyMethodDef* found = compat::load_shared(known);
    if (!found) [[unlikely]] {
        for (const PyMethodDef* entry = PyUnicode_Type.tp_methods; entry && entry->ml_name; ++entry) {
            if (std::strcmp(entry->ml_name, "split") != 0) continue;
            if (entry->ml_flags != (METH_FASTCALL | METH_KEYWORDS)) return nullptr;
            found = entry;
            break;
        }
        if (!found) return nullptr;
        compat::store_shared(known, found);
    }
    return reinterpret_cast<FastKeywordsEntry>(reinterpret_cast<void (*)()>(found->ml_meth));
}

}  // namespace

Ref split_line(PyObject* line, PyObject* sep, PyObject* split_name) noexcept {
    if (PyUnicode_CheckExact(line) && guard_allows(1)) [[likely]] {
        if (FastKeywordsEntry split = str_split_entry()) return Ref::steal(split(line, &sep, 1, nullptr));
    }
    return call_method(line, split_name, sep);
}

}  // namespace zv
