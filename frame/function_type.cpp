// The native function type: attributes, text form, method binding, calls, GC support.
#include "function_type.h"

#include <cstddef>
#include <cstring>

#include "binding.h"
#include "compat.h"
#include "protocol.h"
#include "traceback.h"

namespace zv {
namespace {

PyObject* new_ref_or_none(PyObject* value) noexcept {
    if (!value) value = Py_None;
    Py_INCREF(value);
    return value;
}

// Replaces `*field` with a new reference to `value` (which may be null).
void replace_field(PyObject** field, PyObject* value) noexcept {
    Py_XINCREF(value);
    Py_XSETREF(*field, value);
}

// Replaces `*field` with `value` when `accepted`, else raises TypeError with `type_error`.
int assign_if(PyObject** field, PyObject* value, bool accepted, const char* type_error) noexcept {
    if (!accepted) {
        PyErr_SetString(PyExc_TypeError, type_error);
        return -1;
    }
    replace_field(field, value);
    return 0;
}

// ---- attributes -------------------------------------------------------------------
// Every getter and setter of a field that is filled on first use or can be assigned holds the
// function's critical section: without the GIL, two threads could otherwise both fill a field
// (leaking one value), or one could take a new reference to a value that another is releasing.
// The fields set at creation and never assigned (globals, code, closure) need none.

PyObject* fn_get_name(PyObject* self, void*) noexcept {
    compat::CriticalSection section(self);
    FunctionObject* f = as_function(self);
    if (!f->func_name) {
        f->func_name = PyUnicode_InternFromString(f->base.func.m_ml->ml_name);
        if (!f->func_name) return nullptr;
    }
    Py_INCREF(f->func_name);
    return f->func_name;
}

int fn_set_name(PyObject* self, PyObject* value, void*) noexcept {
    compat::CriticalSection section(self);
    return assign_if(&as_function(self)->func_name, value, value && PyUnicode_Check(value),
                     "__name__ must be set to a string object");
}

PyObject* fn_get_qualname(PyObject* self, void*) noexcept {
    compat::CriticalSection section(self);
    return new_ref_or_none(as_function(self)->func_qualname);
}

int fn_set_qualname(PyObject* self, PyObject* value, void*) noexcept {
    compat::CriticalSection section(self);
    return assign_if(&as_function(self)->func_qualname, value, value && PyUnicode_Check(value),
                     "__qualname__ must be set to a string object");
}

PyObject* fn_get_doc(PyObject* self, void*) noexcept {
    compat::CriticalSection section(self);
    FunctionObject* f = as_function(self);
    if (!f->func_doc && f->base.func.m_ml->ml_doc) {
        f->func_doc = PyUnicode_FromString(f->base.func.m_ml->ml_doc);
        if (!f->func_doc) return nullptr;
    }
    return new_ref_or_none(f->func_doc);
}

int fn_set_doc(PyObject* self, PyObject* value, void*) noexcept {
    compat::CriticalSection section(self);
    replace_field(&as_function(self)->func_doc, value ? value : Py_None);
    return 0;
}

// A new reference to the dict in `*field`, made empty on first use.
PyObject* dict_made_on_first_use(PyObject** field) noexcept {
    if (!*field && !(*field = PyDict_New())) return nullptr;
    Py_INCREF(*field);
    return *field;
}

PyObject* fn_get_dict(PyObject* self, void*) noexcept {
    compat::CriticalSection section(self);
    return dict_made_on_first_use(&as_function(self)->func_dict);
}

int fn_set_dict(PyObject* self, PyObject* value, void*) noexcept {
    compat::CriticalSection section(self);
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "function's dictionary may not be deleted");
        return -1;
    }
    return assign_if(&as_function(self)->func_dict, value, PyDict_Check(value),
                     "setting function's dictionary to a non-dict");
}

PyObject* fn_get_globals(PyObject* self, void*) noexcept { return new_ref_or_none(as_function(self)->func_globals); }
PyObject* fn_get_closure(PyObject* self, void*) noexcept { return new_ref_or_none(as_function(self)->func_closure); }
PyObject* fn_get_code(PyObject* self, void*) noexcept { return new_ref_or_none(as_function(self)->func_code); }

// Runs the defaults getter and keeps what it makes for the member of the pair that holds
// nothing yet; a value already there (assigned, or made before) stays.
bool fill_defaults(FunctionObject* f) noexcept {
    Ref pair = Ref::steal(f->defaults_getter(reinterpret_cast<PyObject*>(f)));
    if (!pair) return false;
    if (!f->defaults_tuple) replace_field(&f->defaults_tuple, PyTuple_GET_ITEM(pair.get(), 0));
    if (!f->defaults_kwdict) replace_field(&f->defaults_kwdict, PyTuple_GET_ITEM(pair.get(), 1));
    return true;
}

PyObject* fn_get_defaults(PyObject* self, void*) noexcept {
    compat::CriticalSection section(self);
    FunctionObject* f = as_function(self);
    if (!f->defaults_tuple && f->defaults_getter && !fill_defaults(f)) return nullptr;
    return new_ref_or_none(f->defaults_tuple);
}

PyObject* fn_get_kwdefaults(PyObject* self, void*) noexcept {
    compat::CriticalSection section(self);
    FunctionObject* f = as_function(self);
    if (!f->defaults_kwdict && f->defaults_getter && !fill_defaults(f)) return nullptr;
    return new_ref_or_none(f->defaults_kwdict);
}

// None (also from a deletion) is stored as it is: a stored value, even None, keeps the
// defaults getter from running again and replacing it. Assigned defaults are only reported:
// calls take theirs from the module. The warning, which may run Python code, comes after the
// assignment, outside the critical section.
int assign_reported_defaults(PyObject* self, PyObject** field, PyObject* value, bool is_of_type,
                             const char* attribute, const char* type_error) noexcept {
    {
        compat::CriticalSection section(self);
        if (assign_if(field, value, value == Py_None || is_of_type, type_error) < 0) return -1;
    }
    char message[160];
    PyOS_snprintf(message, sizeof message,
                  "changes to native_function.%s will not currently affect the values used in function calls",
                  attribute);
    return PyErr_WarnEx(PyExc_RuntimeWarning, message, 1);
}

int fn_set_defaults(PyObject* self, PyObject* value, void*) noexcept {
    if (!value) value = Py_None;
    return assign_reported_defaults(self, &as_function(self)->defaults_tuple, value, PyTuple_Check(value), "__defaults__",
                                    "__defaults__ must be set to a tuple object");
}

int fn_set_kwdefaults(PyObject* self, PyObject* value, void*) noexcept {
    if (!value) value = Py_None;
    return assign_reported_defaults(self, &as_function(self)->defaults_kwdict, value, PyDict_Check(value),
                                    "__kwdefaults__", "__kwdefaults__ must be set to a dict object");
}

PyObject* fn_get_annotations(PyObject* self, void*) noexcept {
    compat::CriticalSection section(self);
    return dict_made_on_first_use(&as_function(self)->func_annotations);
}

int fn_set_annotations(PyObject* self, PyObject* value, void*) noexcept {
    compat::CriticalSection section(self);
    if (value == Py_None) value = nullptr;
    return assign_if(&as_function(self)->func_annotations, value, !value || PyDict_Check(value),
                     "__annotations__ must be set to a dict object");
}

PyObject* fn_get_is_coroutine(PyObject* self, void*) noexcept {
    compat::CriticalSection section(self);
    FunctionObject* f = as_function(self);
    if (!f->func_is_coroutine) replace_field(&f->func_is_coroutine, Py_False);
    Py_INCREF(f->func_is_coroutine);
    return f->func_is_coroutine;
}

// Each `func_*` name beside its dunder. `__module__` is the builtin function type's own member,
// inherited: the same field, None once deleted.
PyGetSetDef fn_getset[] = {
    {"func_name", fn_get_name, fn_set_name, nullptr, nullptr},
    {"__name__", fn_get_name, fn_set_name, nullptr, nullptr},
    {"__qualname__", fn_get_qualname, fn_set_qualname, nullptr, nullptr},
    {"func_code", fn_get_code, nullptr, nullptr, nullptr},
    {"__code__", fn_get_code, nullptr, nullptr, nullptr},
    {"func_defaults", fn_get_defaults, fn_set_defaults, nullptr, nullptr},
    {"__defaults__", fn_get_defaults, fn_set_defaults, nullptr, nullptr},
    {"func_doc", fn_get_doc, fn_set_doc, nullptr, nullptr},
    {"__doc__", fn_get_doc, fn_set_doc, nullptr, nullptr},
    {"__kwdefaults__", fn_get_kwdefaults, fn_set_kwdefaults, nullptr, nullptr},
    {"func_dict", fn_get_dict, fn_set_dict, nullptr, nullptr},
    {"__dict__", fn_get_dict, fn_set_dict, nullptr, nullptr},
    {"func_globals", fn_get_globals, nullptr, nullptr, nullptr},
    {"__globals__", fn_get_globals, nullptr, nullptr, nullptr},
    {"func_closure", fn_get_closure, nullptr, nullptr, nullptr},
    {"__closure__", fn_get_closure, nullptr, nullptr, nullptr},
    {"__annotations__", fn_get_annotations, fn_set_annotations, nullptr, nullptr},
    {"_is_coroutine", fn_get_is_coroutine, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Pickling and copying find a function as a global by its qualified name.
PyObject* fn_reduce(PyObject* self, PyObject*) noexcept { return fn_get_qualname(self, nullptr); }

PyMethodDef fn_methods[] = {
    {"__reduce__", fn_reduce, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// ---- lifetime and GC ----------------------------------------------------------------

void release_defaults_storage(FunctionObject* f) noexcept {
    PyObject** storage = f->defaults;
    if (!storage) return;
    int count = f->defaults_pyobjects;
    f->defaults = nullptr;
    f->defaults_pyobjects = 0;
    f->defaults_size = 0;
    for (int i = 0; i < count; ++i) Py_XDECREF(storage[i]);
    PyMem_Free(storage);
}

int fn_clear(PyObject* self) noexcept {
    FunctionObject* f = as_function(self);
    Py_CLEAR(f->base.func.m_module);
    Py_CLEAR(f->base.mm_class);
    Py_CLEAR(f->func_dict);
    Py_CLEAR(f->func_name);
    Py_CLEAR(f->func_qualname);
    Py_CLEAR(f->func_doc);
    Py_CLEAR(f->func_globals);
    Py_CLEAR(f->func_code);
    Py_CLEAR(f->func_closure);
    Py_CLEAR(f->defaults_tuple);
    Py_CLEAR(f->defaults_kwdict);
    Py_CLEAR(f->func_annotations);
    Py_CLEAR(f->func_is_coroutine);
    release_defaults_storage(f);
    // Last: the object holds itself as its self object, so this may be the final reference.
    Py_CLEAR(f->base.func.m_self);
    return 0;
}

void fn_dealloc(PyObject* self) noexcept {
    PyObject_GC_UnTrack(self);
    if (as_function(self)->base.func.m_weakreflist) PyObject_ClearWeakRefs(self);
    fn_clear(self);
    Py_TYPE(self)->tp_free(self);
}

int fn_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    FunctionObject* f = as_function(self);
    Py_VISIT(f->base.func.m_self);
    Py_VISIT(f->base.func.m_module);
    Py_VISIT(f->base.mm_class);
    Py_VISIT(f->func_dict);
    Py_VISIT(f->func_name);
    Py_VISIT(f->func_qualname);
    Py_VISIT(f->func_doc);
    Py_VISIT(f->func_globals);
    Py_VISIT(f->func_code);
    Py_VISIT(f->func_closure);
    Py_VISIT(f->defaults_tuple);
    Py_VISIT(f->defaults_kwdict);
    Py_VISIT(f->func_annotations);
    Py_VISIT(f->func_is_coroutine);
    for (int i = 0; i < f->defaults_pyobjects; ++i) Py_VISIT(f->defaults[i]);
    return 0;
}

// ---- text form, binding as a method, calls -------------------------------------------

PyObject* fn_repr(PyObject* self) noexcept {
    Ref qualname = Ref::steal(fn_get_qualname(self, nullptr));  // held: another thread may assign it
    return PyUnicode_FromFormat("<native_function %U at %p>", qualname.get(), self);
}

// Read through an instance, a function becomes a method bound to it, as Python functions do.
PyObject* fn_descr_get(PyObject* self, PyObject* instance, PyObject*) noexcept {
    if (!instance || instance == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return PyMethod_New(self, instance);
}

// The exact call: exactly the named parameters, by position, passed to the body as they are;
// every other call is bound first, out of the way (bind_and_call).
[[gnu::always_inline]] inline PyObject* call_function(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                                      PyObject* kwnames) noexcept {
    const Function& fn = function_of(self);
    if (!kwnames && nargs == fn.runtime.as_passed) [[likely]] return call_bound(fn, args);
    return bind_and_call(fn, as_function(self)->defaults, args, nargs, kwnames);
}

// Under the recursion guard CPython's own builtin calls enter: a chain of native calls with
// no Python frame between them ends in RecursionError instead of a stack overflow.
[[gnu::always_inline]] inline PyObject* guarded_call(PyThreadState* tstate, PyObject* self, PyObject* const* args,
                                                     Py_ssize_t nargs, PyObject* kwnames) noexcept {
    CallGuard level(tstate);
    if (!level) [[unlikely]] return nullptr;
    return call_function(self, args, nargs, kwnames);
}

// A call while a profile function listens: `c_call` before, `c_return` or `c_exception` after,
// as the interpreter reports a call of a builtin function.
ZV_COLD PyObject* profiled_call(PyThreadState* tstate, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                PyObject* kwnames) noexcept {
    PyFrameObject* frame = PyEval_GetFrame();  // borrowed: the caller's frame, alive throughout
    if (!frame) return guarded_call(tstate, self, args, nargs, kwnames);
    if (compat::report_profile_event(tstate, frame, PyTrace_C_CALL, self) < 0) return nullptr;
    PyObject* result = guarded_call(tstate, self, args, nargs, kwnames);
    if (!result) {
        // The profile function runs with the exception set aside; if it fails, its own
        // exception takes the place of the call's.
        compat::PendingException pending;
        pending.fetch();
        if (compat::report_profile_event(tstate, frame, PyTrace_C_EXCEPTION, self) < 0) pending.drop();
        else pending.restore();
    } else if (compat::report_profile_event(tstate, frame, PyTrace_C_RETURN, self) < 0) {
        Py_CLEAR(result);
    }
    return result;
}

// Every call of a function, from Python or from C, starts here. The way to its body:
//   fn_vectorcall (profiled_call instead while a profile function listens, up to 3.11)
//   -> guarded_call: the recursion guard, as the interpreter's builtin calls take it
//   -> call_function: a call of exactly the named parameters by position goes on as passed
//      (call_bound); any other is bound first (bind_and_call, binding.cpp, with the TypeErrors
//      of binding)
//   -> call_bound (binding.h): calls Function::body
//   -> body<F> (declare.h): holds the arguments, spreads the bound array into the module's C++
//      function, and adds the traceback entry of a failure.
// The function object's vectorcall entry is its own deliverable's, as is its definition record.
PyObject* fn_vectorcall(PyObject* self, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) noexcept {
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    // Only where the guard counts in the thread state or the frame reports profile events
    // (up to 3.13) is the thread state fetched: from 3.14 the call needs none.
    PyThreadState* tstate = compat::guard_thread_state();
    if (compat::profiler_active(tstate)) [[unlikely]]
        return profiled_call(tstate, self, args, nargs, kwnames);
    return guarded_call(tstate, self, args, nargs, kwnames);
}

// Checked against a published type before a deliverable adopts it: the instance size alone
// cannot tell this layout from another build's or from a class with enough `__slots__`.
constexpr unsigned long long layout_fingerprint() noexcept {
    constexpr unsigned long long layout_version = 1;  // raise when the fields change meaning
    const unsigned long long parts[] = {
        layout_version,
        PY_VERSION_HEX >> 16,
        sizeof(FunctionObject),
        offsetof(FunctionObject, func_dict),
        offsetof(FunctionObject, func_name),
        offsetof(FunctionObject, func_qualname),
        offsetof(FunctionObject, func_doc),
        offsetof(FunctionObject, func_globals),
        offsetof(FunctionObject, func_code),
        offsetof(FunctionObject, func_closure),
        offsetof(FunctionObject, defaults),
        offsetof(FunctionObject, defaults_pyobjects),
        offsetof(FunctionObject, defaults_size),
        offsetof(FunctionObject, flags),
        offsetof(FunctionObject, defaults_tuple),
        offsetof(FunctionObject, defaults_kwdict),
        offsetof(FunctionObject, defaults_getter),
        offsetof(FunctionObject, func_annotations),
        offsetof(FunctionObject, func_is_coroutine),
    };
    unsigned long long hash = 0xcbf29ce484222325ull;  // FNV-1a over the parts
    for (unsigned long long part : parts) {
        hash ^= part;
        hash *= 0x100000001b3ull;
    }
    return hash >> 1;  // fits a C long on every platform the frame builds for
}

constexpr const char* layout_attribute = "_zorvane_list_layout";

}  // namespace

PyTypeObject function_type_copy = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "_native_frame.native_function",
    .tp_basicsize = sizeof(FunctionObject),
    .tp_itemsize = 0,
    .tp_dealloc = fn_dealloc,
    .tp_vectorcall_offset = offsetof(PyCFunctionObject, vectorcall),
    .tp_getattr = nullptr,
    .tp_setattr = nullptr,
    .tp_as_async = nullptr,
    .tp_repr = fn_repr,
    .tp_as_number = nullptr,
    .tp_as_sequence = nullptr,
    .tp_as_mapping = nullptr,
    .tp_hash = nullptr,  // identity, as object's: set when the type is made ready
    .tp_call = PyVectorcall_Call,
    .tp_str = nullptr,
    .tp_getattro = PyObject_GenericGetAttr,
    .tp_setattro = PyObject_GenericSetAttr,
    .tp_as_buffer = nullptr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .tp_doc = nullptr,
    .tp_traverse = fn_traverse,
    .tp_clear = fn_clear,
    .tp_richcompare = nullptr,  // identity, as object's: set when the type is made ready
    .tp_weaklistoffset = offsetof(PyCFunctionObject, m_weakreflist),
    .tp_iter = nullptr,
    .tp_iternext = nullptr,
    .tp_methods = fn_methods,
    .tp_members = nullptr,
    .tp_getset = fn_getset,
    // A builtin function to profilers and to `inspect.isbuiltin`: the layout starts with the
    // builtin method's, whose definition record, self and module fields keep their meaning.
    .tp_base = &PyCMethod_Type,
    .tp_dict = nullptr,
    .tp_descr_get = fn_descr_get,
    .tp_descr_set = nullptr,
    .tp_dictoffset = offsetof(FunctionObject, func_dict),
    .tp_init = nullptr,
    .tp_alloc = nullptr,
    .tp_new = nullptr,
    .tp_free = PyObject_GC_Del,
    .tp_is_gc = nullptr,
    .tp_bases = nullptr,
    .tp_mro = nullptr,
    .tp_cache = nullptr,
    .tp_subclasses = nullptr,
    .tp_weaklist = nullptr,
    .tp_del = nullptr,
    .tp_version_tag = 0,
    .tp_finalize = nullptr,
    .tp_vectorcall = nullptr,
};

bool ready_function_type() noexcept {
    PyTypeObject& type = function_type_copy;
    // Hash and comparison by identity, as object's (not those of builtin methods, which
    // compare their self objects and implementations).
    type.tp_hash = PyBaseObject_Type.tp_hash;
    type.tp_richcompare = PyBaseObject_Type.tp_richcompare;
    if (PyType_Ready(&type) < 0) return false;
    Ref dict = Ref::steal(compat::type_dict(&type));
    Ref tag = Ref::steal(PyLong_FromUnsignedLongLong(layout_fingerprint()));
    if (!dict || !tag || PyDict_SetItemString(dict.get(), layout_attribute, tag.get()) < 0) return false;
    PyType_Modified(&type);
    return true;
}

bool has_function_layout(PyTypeObject* type, bool& same) noexcept {
    same = false;
    // A class made in Python is never this type, whatever it declares.
    if (type->tp_flags & Py_TPFLAGS_HEAPTYPE || type->tp_basicsize != function_type_copy.tp_basicsize) return true;
    Ref dict = Ref::steal(compat::type_dict(type));
    if (!dict) return !PyErr_Occurred();
    Ref name = Ref::steal(PyUnicode_InternFromString(layout_attribute));
    if (!name) return false;
    PyObject* tag = PyDict_GetItemWithError(dict.get(), name.get());  // borrowed
    if (!tag) return !PyErr_Occurred();
    if (!PyLong_CheckExact(tag)) return true;
    unsigned long long value = PyLong_AsUnsignedLongLong(tag);
    if (PyErr_Occurred()) {  // negative or too large: some other layout
        PyErr_Clear();
        return true;
    }
    same = value == layout_fingerprint();
    return true;
}

Ref new_function(PyTypeObject* type, PyMethodDef* record, PyObject* qualname, PyObject* module_name,
                 PyObject* globals, PyObject* code) noexcept {
    FunctionObject* f = PyObject_GC_New(FunctionObject, type);
    if (!f) return Ref();
    // Zero every field after the object header, then fill in what creation gives.
    std::memset(reinterpret_cast<char*>(f) + sizeof(PyObject), 0, sizeof(FunctionObject) - sizeof(PyObject));
    f->base.func.m_ml = record;
    Py_INCREF(f);
    f->base.func.m_self = reinterpret_cast<PyObject*>(f);
    f->base.func.m_module = module_name;
    Py_XINCREF(module_name);
    f->base.func.vectorcall = fn_vectorcall;
    replace_field(&f->func_qualname, qualname);
    replace_field(&f->func_globals, globals);
    replace_field(&f->func_code, code);
    PyObject_GC_Track(f);
    return Ref::steal(reinterpret_cast<PyObject*>(f));
}

bool allocate_defaults(PyObject* function, int count) noexcept {
    FunctionObject* f = as_function(function);
    std::size_t size = sizeof(PyObject*) * static_cast<std::size_t>(count);
    auto* storage = static_cast<PyObject**>(PyMem_Calloc(static_cast<std::size_t>(count ? count : 1), sizeof(PyObject*)));
    if (!storage) {
        PyErr_NoMemory();
        return false;
    }
    release_defaults_storage(f);
    f->defaults = storage;
    f->defaults_pyobjects = count;
    f->defaults_size = size;
    return true;
}

PyObject* function_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return call_function(self, args, nargs, kwnames);
}

PyObject* defaults_getter(PyObject* function) noexcept {
    const Function& fn = function_of(function);
    const FunctionRuntime& rt = fn.runtime;
    PyObject* const* storage = as_function(function)->defaults;
    Ref defaults = Ref::steal(PyTuple_New(rt.count - rt.required));
    Ref pair;
    if (defaults) {
        for (Py_ssize_t i = rt.required; i < rt.count; ++i) {
            PyObject* object = default_of(fn, storage, i);
            Py_INCREF(object);
            PyTuple_SET_ITEM(defaults.get(), i - rt.required, object);
        }
        pair = Ref::steal(PyTuple_Pack(2, defaults.get(), Py_None));
    }
    if (!pair) add_traceback("__defaults__", fn.line);
    return pair.release();
}

namespace {
// The copy of the type as compiled, taken before any interpreter life made it ready.
PyTypeObject function_type_as_compiled;
}  // namespace

void keep_function_type_as_compiled() noexcept { function_type_as_compiled = function_type_copy; }

void forget_function_type() noexcept {
    // Made ready, the copy holds objects of the life that did it (its dict, its MRO and bases)
    // and says it is ready, so that readying it again would keep them: it starts over as
    // compiled, unreleased.
    if (function_type_copy.tp_flags & Py_TPFLAGS_READY) function_type_copy = function_type_as_compiled;
}

}  // namespace zv
