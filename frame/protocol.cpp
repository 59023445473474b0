// Calls, list appends and iteration for the module bodies.
#include "protocol.h"

#include "compat.h"

namespace zv {
namespace {

PyObject* checked_call_result(PyObject* result) noexcept {
    if (!result && !PyErr_Occurred())
        PyErr_SetString(PyExc_SystemError, "NULL result without error in PyObject_Call");
    return result;
}

constexpr const char* recursion_suffix = " while calling a Python object";

}  // namespace

Ref call_one(PyObject* callable, PyObject* arg) noexcept {
    if (PyMethod_Check(callable)) {
        PyObject* stack[2] = {PyMethod_GET_SELF(callable), arg};
        return Ref::steal(PyObject_Vectorcall(PyMethod_GET_FUNCTION(callable), stack, 2, nullptr));
    }
    if (PyCFunction_Check(callable) &&
        (PyCFunction_GET_FLAGS(callable) & ~(METH_CLASS | METH_STATIC | METH_COEXIST)) == METH_O) {
        if (Py_EnterRecursiveCall(recursion_suffix)) return Ref();
        PyObject* result = PyCFunction_GET_FUNCTION(callable)(PyCFunction_GET_SELF(callable), arg);
        Py_LeaveRecursiveCall();
        return Ref::steal(checked_call_result(result));
    }
    return Ref::steal(PyObject_Vectorcall(callable, &arg, 1, nullptr));
}

Ref call_with(PyObject* callable, PyObject* args, PyObject* kwargs) noexcept {
    ternaryfunc call = Py_TYPE(callable)->tp_call;
    if (!call) return Ref::steal(PyObject_Call(callable, args, kwargs));
    if (Py_EnterRecursiveCall(recursion_suffix)) return Ref();
    PyObject* result = call(callable, args, kwargs);
    Py_LeaveRecursiveCall();
    return Ref::steal(checked_call_result(result));
}

Ref call_with_keyword(PyObject* callable, PyObject* arg, PyObject* keyword, PyObject* value) noexcept {
    vectorcallfunc vectorcall = PyCFunction_CheckExact(callable) ? PyVectorcall_Function(callable) : nullptr;
    if (!vectorcall) {
        Ref args = Ref::steal(PyTuple_Pack(1, arg));
        if (!args) return Ref();
        Ref kwargs = Ref::steal(PyDict_New());
        if (!kwargs || PyDict_SetItem(kwargs.get(), keyword, value) < 0) return Ref();
        return call_with(callable, args.get(), kwargs.get());
    }
    // The call slot of a builtin function hands its arguments to this same entry.
    Ref kwnames = Ref::steal(PyTuple_Pack(1, keyword));
    if (!kwnames) return Ref();
    PyObject* stack[2] = {arg, value};
    if (Py_EnterRecursiveCall(recursion_suffix)) return Ref();
    PyObject* result = vectorcall(callable, stack, 1, kwnames.get());
    Py_LeaveRecursiveCall();
    return Ref::steal(checked_call_result(result));
}

bool list_append(PyObject* list, PyObject* item) noexcept {
    auto* object = reinterpret_cast<PyListObject*>(list);
    Py_ssize_t size = Py_SIZE(object);
    if (size < object->allocated) {
        Py_INCREF(item);
        PyList_SET_ITEM(list, size, item);
        Py_SET_SIZE(object, size + 1);
        return true;
    }
    return PyList_Append(list, item) == 0;
}

bool list_extend(PyObject* list, PyObject* iterable) noexcept { return compat::list_extend(list, iterable); }

Ref item_at(PyObject* sequence, Py_ssize_t index) noexcept {
    if (PyList_CheckExact(sequence) && index >= 0 && index < PyList_GET_SIZE(sequence))
        return Ref::borrow(PyList_GET_ITEM(sequence, index));
    if (PyTuple_CheckExact(sequence) && index >= 0 && index < PyTuple_GET_SIZE(sequence))
        return Ref::borrow(PyTuple_GET_ITEM(sequence, index));
    PyMappingMethods* mapping = Py_TYPE(sequence)->tp_as_mapping;
    if (!(mapping && mapping->mp_subscript)) {
        PySequenceMethods* methods = Py_TYPE(sequence)->tp_as_sequence;
        if (methods && methods->sq_item) return Ref::steal(PySequence_GetItem(sequence, index));
    }
    Ref key = Ref::steal(PyLong_FromSsize_t(index));
    if (!key) return Ref();
    if (mapping && mapping->mp_subscript) return Ref::steal(mapping->mp_subscript(sequence, key.get()));
    return Ref::steal(PyObject_GetItem(sequence, key.get()));
}

bool Walk::start(PyObject* iterable) noexcept {
    if (PyList_CheckExact(iterable) || PyTuple_CheckExact(iterable)) {
        sequence_ = iterable;
        index_ = 0;
        return true;
    }
    iterator_ = Ref::steal(PyObject_GetIter(iterable));
    return static_cast<bool>(iterator_);
}

Ref Walk::next() noexcept {
    if (sequence_) {
        if (PyList_CheckExact(sequence_)) {
            if (index_ >= PyList_GET_SIZE(sequence_)) return Ref();
            return Ref::borrow(PyList_GET_ITEM(sequence_, index_++));
        }
        if (index_ >= PyTuple_GET_SIZE(sequence_)) return Ref();
        return Ref::borrow(PyTuple_GET_ITEM(sequence_, index_++));
    }
    // PyIter_Next clears StopIteration (and its subclasses) at the end.
    return Ref::steal(PyIter_Next(iterator_.get()));
}

}  // namespace zv
