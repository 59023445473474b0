// Which elements count by hash (see tally.h).
#include "tally.h"

namespace zv {
namespace {

// A type that keeps object's own `==` (identity) and hash (by address), as classes that define
// neither do.
bool compares_by_identity(PyTypeObject* type) noexcept {
    return type->tp_richcompare == PyBaseObject_Type.tp_richcompare && type->tp_hash == PyBaseObject_Type.tp_hash;
}

bool is_pure_within(PyObject* object, int& depth, int room) noexcept {
    depth = 0;
    if (is_pure_scalar(object)) return true;
    PyTypeObject* type = Py_TYPE(object);
    if (type == &PyTuple_Type || type == &PyFrozenSet_Type) {
        if (room == 0) return false;
        int deepest = 0;
        if (type == &PyTuple_Type) {
            for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(object); ++i) {
                int inner;
                if (!is_pure_within(PyTuple_GET_ITEM(object, i), inner, room - 1)) return false;
                if (inner > deepest) deepest = inner;
            }
        } else {
            // The set's own iterator: no Python code runs, and nothing else can change a frozenset.
            Ref iterator = Ref::steal(PyObject_GetIter(object));
            if (!iterator) {
                PyErr_Clear();  // no memory for it: the scan will find out itself
                return false;
            }
            while (PyObject* item = PyIter_Next(iterator.get())) {
                int inner;
                bool pure = is_pure_within(item, inner, room - 1);
                Py_DECREF(item);
                if (!pure) return false;
                if (inner > deepest) deepest = inner;
            }
            if (PyErr_Occurred()) {
                PyErr_Clear();
                return false;
            }
        }
        depth = deepest + 1;
        return true;
    }
    return compares_by_identity(type);
}

}  // namespace

bool is_pure(PyObject* object, int& depth) noexcept { return is_pure_within(object, depth, max_pure_depth); }

}  // namespace zv
