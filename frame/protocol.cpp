// Calls, list appends and iteration for the module bodies.
#include "protocol.h"

namespace zv {
namespace {

// A direct call or call slot gave no result and set no exception.
PyObject* checked_call_result(PyObject* result) noexcept {
    // PyObject_Call makes this check itself; a slot or C function called directly skips it, and a
    // bare null would then look like a failure with no exception to report.
    if (!result && !PyErr_Occurred())
        PyErr_SetString(PyExc_SystemError, "NULL result without error in PyObject_Call");
    return result;
}

// The flags of a builtin function that say how it takes its arguments, as the interpreter
// reads them to choose its vectorcall entry: any other bit, one a later release may add
// among them, leaves that choice as it is.
constexpr int calling_convention = METH_VARARGS | METH_FASTCALL | METH_NOARGS | METH_O | METH_KEYWORDS | METH_METHOD;

}  // namespace

const PyMethodDef* FastMethod::look_up() const noexcept {
    for (const PyMethodDef* method = type_->tp_methods; method && method->ml_name; ++method)
        if (std::strcmp(method->ml_name, name_) == 0)
            return method->ml_flags == (METH_FASTCALL | METH_KEYWORDS) ? method : nullptr;
    return nullptr;
}

Ref call_one(PyObject* callable, PyObject* arg) noexcept {
    if (PyMethod_Check(callable)) {
        PyObject* stack[2] = {PyMethod_GET_SELF(callable), arg};
        return Ref::steal(PyObject_Vectorcall(PyMethod_GET_FUNCTION(callable), stack, 2, nullptr));
    }
    if (PyCFunction_Check(callable) && (PyCFunction_GET_FLAGS(callable) & calling_convention) == METH_O) {
        CallGuard level;
        if (!level) return Ref();
        return Ref::steal(checked_call_result(PyCFunction_GET_FUNCTION(callable)(PyCFunction_GET_SELF(callable), arg)));
    }
    return Ref::steal(PyObject_Vectorcall(callable, &arg, 1, nullptr));
}

Ref call_with(PyObject* callable, PyObject* args, PyObject* kwargs) noexcept {
    ternaryfunc call = Py_TYPE(callable)->tp_call;
    if (!call) return Ref::steal(PyObject_Call(callable, args, kwargs));
    CallGuard level;
    if (!level) return Ref();
    return Ref::steal(checked_call_result(call(callable, args, kwargs)));
}

Ref call_method(PyObject* object, PyObject* name, PyObject* arg) noexcept {
    // The free first slot lets a bound callee put its own self in front without copying.
    PyObject* stack[3] = {nullptr, object, arg};
    return Ref::steal(PyObject_VectorcallMethod(name, stack + 1, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

Ref KeywordCall::operator()(PyObject* arg, PyObject* value) noexcept {
    vectorcallfunc vectorcall = PyCFunction_CheckExact(callable_) ? vectorcall_entry(callable_) : nullptr;
    if (!vectorcall) {
        Ref args = Ref::steal(PyTuple_Pack(1, arg));
        if (!args) return Ref();
        Ref kwargs = Ref::steal(PyDict_New());
        if (!kwargs || PyDict_SetItem(kwargs.get(), keyword_, value) < 0) return Ref();
        return call_with(callable_, args.get(), kwargs.get());
    }
    // The call slot of a builtin function hands its arguments to this same entry.
    if (!kwnames_ && !(kwnames_ = Ref::steal(PyTuple_Pack(1, keyword_)))) return Ref();
    PyObject* stack[2] = {arg, value};
    CallGuard level;
    if (!level) return Ref();
    return Ref::steal(checked_call_result(vectorcall(callable_, stack, 1, kwnames_.get())));
}

Ref item_at_slowly(PyObject* sequence, Py_ssize_t index) noexcept {
    // A negative or too large index falls through to the subscript slot: for a tuple of 3, index
    // -1 becomes the key -1, which the slot turns into item 2, while 3 raises IndexError.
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
    // Reached when the type has neither slot; PyObject_GetItem still handles `__class_getitem__`
    // on classes, and raises TypeError otherwise.
    return Ref::steal(PyObject_GetItem(sequence, key.get()));
}

bool Walk::start(PyObject* iterable, Py_ssize_t first) noexcept {
    // Subclasses go to PyObject_GetIter, since they may define their own `__iter__`. `first`
    // applies only to the indexed walk.
    bool is_list = PyList_CheckExact(iterable);
    if (is_list || PyTuple_CheckExact(iterable)) {
        sequence_ = iterable;
        is_list_ = is_list;
        index_ = first;
        return true;
    }
    iterator_ = Ref::steal(PyObject_GetIter(iterable));
    return static_cast<bool>(iterator_);
}

}  // namespace zv
