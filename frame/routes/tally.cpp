// Which elements count by hash (see tally.h).
#include "tally.h"

namespace zv {
namespace {

// A type that keeps object's own `==` (identity) and hash (by address), as classes that define
// neither do.
bool compares_by_identity(PyTypeObject* type) noexcept {
    return type->tp_richcompare == PyBaseObject_Type.tp_richcompare && type->tp_hash == PyBaseObject_Type.tp_hash;
}

// Walks a tuple by index and reads nothing but its items' types: nothing is allocated, so no
// Python code and no collection can run while it looks.
bool is_pure_within(PyObject* object, int& depth, bool& fragile, int room) noexcept {
    depth = 0;
    if (is_pure_scalar(object)) return true;
    PyTypeObject* type = Py_TYPE(object);
    if (type == &PyTuple_Type) {
        if (room == 0) return false;
        int deepest = 0;
        bool holds_fragile = false;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(object); ++i) {
            int inner;
            bool inner_fragile = false;
            if (!is_pure_within(PyTuple_GET_ITEM(object, i), inner, inner_fragile, room - 1)) return false;
            if (inner > deepest) deepest = inner;
            holds_fragile |= inner_fragile;
        }
        // A tuple that keeps its hash would keep the hash of an element whose class may change
        // later, where the scan would hash it anew.
        if (holds_fragile && compat::tuple_keeps_its_hash) return false;
        fragile |= holds_fragile;
        depth = deepest + 1;
        return true;
    }
    // A frozenset is not counted by hash: hashing it keeps its hash, and two frozensets whose
    // hashes are kept and differ compare unequal without comparing their elements, as the scan's
    // comparisons would.
    if (!compares_by_identity(type)) return false;
    fragile = true;
    return true;
}

}  // namespace

bool is_pure(PyObject* object, int& depth, bool& fragile) noexcept {
    fragile = false;
    return is_pure_within(object, depth, fragile, max_pure_depth);
}

}  // namespace zv
