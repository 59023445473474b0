// The module definition and its two-phase start-up: the create step makes the module
// object from the import spec, the exec step fills its namespace from the declaration.
#include <cassert>
#include <cstring>

#include "binding.h"
#include "compat.h"
#include "function_type.h"
#include "state.h"
#include "sys_attribute.h"
#include "traceback.h"
#include "version.h"

namespace zv {

// The record that all of the start-up shares. module_init sets the declaration, the short name and
// the traceback path before either step runs; the exec step then adds the module, its dict, the
// strings and the function type, which the helpers below read from here instead of taking them as
// arguments. A set state.decl means that the preparation is done; a set state.module means that an
// exec step has begun and has not failed.
ModuleState state;

namespace {

// ---- preparing the declaration (no Python objects involved) -------------------------

void prepare_function(Function& fn) noexcept {
    FunctionRuntime& rt = fn.runtime;
    // The runtime part points back at fn, and make_function_object later passes on the address of
    // rt.record, so a declaration must not move once it is prepared.
    rt.function = &fn;
    rt.record = {fn.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(function_entry)),
                 METH_FASTCALL | METH_KEYWORDS, nullptr};
    rt.count = 0;
    rt.required = 0;
    rt.computed_defaults = 0;
    // The parameter array has a fixed size; the first entry without a name ends the list.
    for (const Param& param : fn.params) {
        if (!param.name) break;
        // Ends up one past the last parameter without a default, so every parameter from
        // rt.required on has one. For (a, b=1, c=2) it stays 1 while rt.count reaches 3; make_code
        // sizes the defaults tuple from the two.
        if (!param.default_value.present()) rt.required = rt.count + 1;
        if (param.default_value.computed) {
            // Computed defaults are numbered among themselves: with a and c computed and b a
            // constant, a gets 0 and c gets 1. define() stores the values under the same numbers.
            // Such a default is a Function of its own, so it is prepared by recursion.
            rt.storage_index[rt.count] = static_cast<signed char>(rt.computed_defaults++);
            prepare_function(*param.default_value.computed);
        }
        ++rt.count;
    }
    // With *args or **kwargs the number of declared parameters does not bound what a call may
    // pass, so -1 stands in for it.
    rt.as_passed = fn.varargs || fn.varkw ? -1 : rt.count;
}

// The traceback form of a source path: every backslash doubled.
void set_traceback_path(const char* path) noexcept {
    std::size_t out = 0;
    for (; *path && out + 2 < sizeof state.traceback_path; ++path) {
        if (*path == '\\') state.traceback_path[out++] = '\\';
        state.traceback_path[out++] = *path;
    }
    state.traceback_path[out] = '\0';
    assert(!*path && out > 0);  // the whole path, doubled, fits the buffer
}

// ---- what the module state holds -----------------------------------------------------

// Debug builds: the state a finished exec step leaves, which every call and every later
// import reads without checking: every slot filled, the module's dict its own, the empty
// objects empty, the names, constants, builtins and code objects of the declaration made.
void assert_state_complete() noexcept {
#ifndef NDEBUG
    assert(state.decl && state.short_name && state.traceback_path[0]);
    for (const Slot<>* slot : {&state.module, &state.dict, &state.builtins, &state.empty_tuple, &state.empty_bytes,
                               &state.dotted_name, &state.test_name, &state.source_path})
        assert(*slot);
    assert(state.function_type);
    assert(PyModule_GetDict(state.module.get()) == state.dict.get());
    assert(PyTuple_GET_SIZE(state.empty_tuple.get()) == 0 && PyBytes_GET_SIZE(state.empty_bytes.get()) == 0);
    assert(PyUnicode_CompareWithASCIIString(state.dotted_name.get(), state.decl->dotted_name) == 0);
    for (const Constant* constant : state.decl->constants)
        assert(!constant || constant->object);
    for (const Builtin* builtin : state.decl->builtins)
        assert(!builtin || (builtin->name_object && (builtin->required_only || builtin->object)));
    for (const Function* fn : state.decl->functions) {
        if (!fn) continue;
        const FunctionRuntime& rt = fn->runtime;
        assert(rt.function == fn && rt.name && rt.qualname && rt.code);
        assert(0 <= rt.required && rt.required <= rt.count && rt.count <= max_params);
        assert(!rt.defaults_tuple || PyTuple_GET_SIZE(rt.defaults_tuple.get()) == rt.count - rt.required);
        for (Py_ssize_t i = 0; i < rt.count; ++i) assert(rt.param_names[i]);
    }
#endif
}

// Debug builds: nothing of an ended interpreter life is left to be used or released.
void assert_state_forgotten() noexcept {
#ifndef NDEBUG
    for (const Slot<>* slot : {&state.module, &state.dict, &state.builtins, &state.empty_tuple, &state.empty_bytes,
                               &state.dotted_name, &state.test_name, &state.source_path})
        assert(!*slot);
    assert(!state.function_type);
    for (const Function* fn : state.decl->functions)
        assert(!fn || (!fn->runtime.code && !fn->runtime.name && !fn->runtime.defaults_tuple));
#endif
}

// ---- the release this deliverable finds itself in ------------------------------------

// The major and minor version of the interpreter, as its version text gives them.
unsigned long runtime_release() noexcept { return major_minor(parse_version_text(Py_GetVersion())); }

// The major version sits above the low eight bits, the minor in them: 3.12 gives 3 * 256 + 12 =
// 780. check_version takes the runtime's number apart the same way.
constexpr unsigned long build_release = static_cast<unsigned long>(compat::build_major << 8 | compat::build_minor);

// Leaves an exception set on either path: the ImportError, or the one from a string that could not
// be made.
ZV_COLD void report_version_mismatch(int runtime_major, int runtime_minor) noexcept {
    Ref message = Ref::steal(PyUnicode_FromFormat(
        "module '%s' was built for CPython %d.%d and cannot be loaded into CPython %d.%d; "
        "install the build made for CPython %d.%d",
        state.decl->dotted_name, compat::build_major, compat::build_minor, runtime_major, runtime_minor,
        runtime_major, runtime_minor));
    Ref name = Ref::steal(PyUnicode_FromString(state.decl->dotted_name));
    if (!message || !name) return;
    PyErr_SetImportError(message.get(), name.get(), nullptr);
}

// Warns when the interpreter's major or minor version differs from the one this deliverable
// was compiled for, then refuses to go on: another release lays out its objects and its
// interface differently, and nothing after this point would be safe.
bool check_version() noexcept {
    unsigned long runtime = runtime_release();
    if (runtime == build_release) return true;
    int runtime_major = static_cast<int>(runtime >> 8), runtime_minor = static_cast<int>(runtime & 0xFF);
    char message[200];
    PyOS_snprintf(message, sizeof message, "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d",
                  compat::build_major, compat::build_minor, state.decl->dotted_name, "does not match", runtime_major,
                  runtime_minor);
    // A null category means RuntimeWarning. Where warnings are turned into errors, that exception
    // is already pending and stands in place of the ImportError; the load is refused either way.
    if (PyErr_WarnEx(nullptr, message, 1) < 0) return false;
    report_version_mismatch(runtime_major, runtime_minor);
    return false;
}

// A build for the interpreters with a GIL loaded into a free-threaded one, or the other way
// round: the two lay out every object's header differently, so the interpreter could not even
// read the module definition. Refused in the initialisation function itself, before the
// interpreter reads anything of ours, with the release warning first where the releases differ
// too. Only exported functions are called here, and the two strs are let go of by function
// (Py_DecRef), never by a macro laid out for this build's kind.
ZV_COLD void refuse_other_build_kind(const Module& module) noexcept {
    unsigned long runtime = runtime_release();
    int runtime_major = static_cast<int>(runtime >> 8), runtime_minor = static_cast<int>(runtime & 0xFF);
    if (runtime != build_release) {
        char warning[200];
        PyOS_snprintf(warning, sizeof warning, "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d",
                      compat::build_major, compat::build_minor, module.dotted_name, "does not match", runtime_major,
                      runtime_minor);
        if (PyErr_WarnEx(nullptr, warning, 1) < 0) return;
    }
    const char* built_kind = compat::free_threaded ? "the free-threaded " : "";
    const char* runtime_kind = compat::free_threaded ? "" : "the free-threaded ";
    PyObject* message = PyUnicode_FromFormat(
        "module '%s' was built for %sCPython %d.%d and cannot be loaded into %sCPython %d.%d; "
        "install the build made for %sCPython %d.%d",
        module.dotted_name, built_kind, compat::build_major, compat::build_minor, runtime_kind, runtime_major,
        runtime_minor, runtime_kind, runtime_major, runtime_minor);
    PyObject* name = PyUnicode_FromString(module.dotted_name);
    if (message && name) PyErr_SetImportError(message, name, nullptr);
    if (message) Py_DecRef(message);
    if (name) Py_DecRef(name);
}

// ---- interpreter lives ----------------------------------------------------------------

// An application that embeds the interpreter may finalise it and start it again in the same
// process. Everything the module state holds belongs to the interpreter life that made it:
// when that life ends the interpreter clears what it can reach and frees what it owns (its
// interned strs, its objects' memory, from 3.12 on), so nothing of it may be used, or even
// released, in a later life. A life's first start-up drops all of it, unreleased, and makes
// it anew.

void forget_function(Function& fn) noexcept {
    FunctionRuntime& rt = fn.runtime;
    for (Slot<>& name : rt.param_names) name.forget();
    rt.name.forget();
    rt.qualname.forget();
    rt.code.forget();
    rt.defaults_tuple.forget();
    for (Py_ssize_t i = 0; i < rt.count; ++i)
        if (Function* nested = fn.params[i].default_value.computed) forget_function(*nested);
}

void forget_previous_life() noexcept {
    for (Slot<>* slot : {&state.module, &state.dict, &state.builtins, &state.empty_tuple, &state.empty_bytes,
                         &state.dotted_name, &state.test_name, &state.source_path})
        slot->forget();
    state.function_type.forget();
    Module& decl = *state.decl;
    for (Constant* constant : decl.constants)
        if (constant) constant->object.forget();
    for (Builtin* builtin : decl.builtins) {
        if (!builtin) continue;
        builtin->name_object.forget();
        builtin->object.forget();
    }
    for (Function* fn : decl.functions)
        if (fn) forget_function(*fn);
    forget_sys_attributes(decl);
    forget_code_cache();
    forget_function_type();
    assert_state_forgotten();
}

// The interpreter's own dict, which every life makes anew, tells the lives apart: the first
// start-up of a life leaves a key there, unique to this loaded copy of the deliverable.
// False with an exception when the life cannot be told.
bool enter_this_life() noexcept {
    PyObject* lives = PyInterpreterState_GetDict(PyInterpreterState_Get());  // borrowed
    if (!lives) {
        PyErr_Format(PyExc_ImportError,
                     "module '%s' cannot tell whether the interpreter has been started again since it was "
                     "last imported: the interpreter offers no dict of its own",
                     state.decl->dotted_name);
        return false;
    }
    Ref key = Ref::steal(PyUnicode_FromFormat("_zorvane_list_life %s %p", state.decl->dotted_name,
                                              static_cast<void*>(&state)));
    if (!key) return false;
    int known = PyDict_Contains(lives, key.get());
    if (known != 0) return known > 0;
    forget_previous_life();
    return PyDict_SetItem(lives, key.get(), Py_True) == 0;
}

// The module state is process-wide and holds objects of the interpreter that made it, so only
// the main interpreter (which outlives every other) may load the module; and only with the
// state of its current life.
bool admit_interpreter() noexcept {
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one interpreter per process.");
        return false;
    }
    return enter_this_life();
}

// ---- create step ----------------------------------------------------------------------

struct SpecAttribute {
    const char* spec_name;
    const char* module_name;
    bool store_none;
};

// Says which module attribute each spec attribute becomes, and whether a None is stored.
// `__path__` is left out when None, because its mere presence makes the import system treat a
// module as a package.
constexpr SpecAttribute spec_attributes[] = {
    {"loader", "__loader__", true},
    {"origin", "__file__", true},
    {"parent", "__package__", true},
    {"submodule_search_locations", "__path__", false},
};

PyObject* create_step(PyObject* spec, PyModuleDef*) noexcept {
    // First, before anything that depends on the interpreter's interface.
    if (!check_version() || !admit_interpreter()) return nullptr;
    if (state.module) {
        assert_state_complete();
        return Ref::borrow(state.module.get()).release();
    }

    Ref name = Ref::steal(PyObject_GetAttrString(spec, "name"));
    if (!name) return nullptr;
    Ref module = Ref::steal(PyModule_NewObject(name.get()));
    if (!module) return nullptr;
    PyObject* dict = PyModule_GetDict(module.get());
    for (const SpecAttribute& attribute : spec_attributes) {
        Ref value = Ref::steal(PyObject_GetAttrString(spec, attribute.spec_name));
        if (!value) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
            PyErr_Clear();
            continue;
        }
        if (value.get() == Py_None && !attribute.store_none) continue;
        if (PyDict_SetItemString(dict, attribute.module_name, value.get()) < 0) return nullptr;
    }
    return module.release();
}

// ---- exec step ------------------------------------------------------------------------

bool make_str(Slot<>& slot, const char* text, bool interned) noexcept {
    // Hashing here stores the hash in the str, so later dict lookups with it need not compute it,
    // and a failure shows up during start-up.
    Ref object = Ref::steal(interned ? PyUnicode_InternFromString(text) : PyUnicode_FromString(text));
    if (!object || PyObject_Hash(object.get()) == -1) return false;
    slot.set(std::move(object));
    return true;
}

ZV_COLD bool report_foreign_type(const char* attribute, const char* what) noexcept {
    PyErr_Format(PyExc_TypeError, "Shared native function type %.200s %s", attribute, what);
    return false;
}

// Whether `shared`, the type another deliverable published, is one this deliverable can make
// its functions with; false with TypeError (or another exception) when not.
bool can_use_shared_type(PyObject* shared, const char* attribute) noexcept {
    if (!PyType_Check(shared)) {
        return report_foreign_type(attribute, "is not a type object");
    } else if (reinterpret_cast<PyTypeObject*>(shared)->tp_basicsize != function_type_copy.tp_basicsize) {
        return report_foreign_type(attribute,
                                   "has the wrong size; rebuild the zorvane.list modules against one version of the frame");
    } else {
        bool same;
        if (!has_function_layout(reinterpret_cast<PyTypeObject*>(shared), same)) return false;
        if (!same)
            return report_foreign_type(attribute, "has the wrong layout; rebuild the zorvane.list modules "
                                                  "against one version of the frame");
    }
    return true;
}

// sys.modules["_native_frame"], where the first import of any deliverable publishes the
// function type they share; of two first imports on two threads, both take the same one.
Ref frame_module() noexcept {
    Ref name = Ref::steal(PyUnicode_InternFromString("_native_frame"));
    if (!name) return Ref();
    return Ref::steal(compat::add_module(name.get()));
}

// One native function type per process: the first deliverable to start publishes its own
// copy as `_native_frame.native_function`, and every later one takes that.
bool find_function_type() noexcept {
    Ref module = frame_module();
    if (!module) return false;
    const char* full_name = function_type_copy.tp_name;
    const char* attribute = std::strrchr(full_name, '.') + 1;
    PyObject* own = reinterpret_cast<PyObject*>(&function_type_copy);
    Ref shared = Ref::steal(PyObject_GetAttrString(module.get(), attribute));
    if (!shared) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();
        if (!ready_function_type()) return false;
        // Published only where no type is yet, in one step: of two first imports on two threads
        // (with no interpreter lock between them), one publishes its copy and both use that.
        Ref name = Ref::steal(PyUnicode_InternFromString(attribute));
        if (!name) return false;
        shared = Ref::steal(compat::dict_set_default(PyModule_GetDict(module.get()), name.get(), own));
        if (!shared) return false;
    }
    if (shared.get() != own && !can_use_shared_type(shared.get(), attribute)) return false;
    state.function_type.set(std::move(shared));
    return true;
}

// Uses rt.count, so prepare_function must have run. It follows computed defaults into their nested
// functions, as prepare_function does.
bool make_function_names(Function& fn) noexcept {
    FunctionRuntime& rt = fn.runtime;
    if (!make_str(rt.name, fn.name, true) || !make_str(rt.qualname, fn.qualname, true)) return false;
    for (Py_ssize_t i = 0; i < rt.count; ++i) {
        if (!make_str(rt.param_names[i], fn.params[i].name, true)) return false;
        if (Function* nested = fn.params[i].default_value.computed; nested && !make_function_names(*nested))
            return false;
    }
    return true;
}

// Makes the strings that the later exec steps look things up by. The source path is not interned,
// since it serves as a value and not as a key.
bool make_constants() noexcept {
    Module& decl = *state.decl;
    if (!make_str(state.dotted_name, decl.dotted_name, true) || !make_str(state.test_name, "__test__", true) ||
        !make_str(state.source_path, decl.source_path, false))
        return false;
    for (Constant* constant : decl.constants)
        if (constant && !make_str(constant->object, constant->text, constant->interned)) return false;
    for (Builtin* builtin : decl.builtins)
        if (builtin && !make_str(builtin->name_object, builtin->name, true)) return false;
    for (Function* fn : decl.functions)
        if (fn && !make_function_names(*fn)) return false;
    return true;
}

bool register_in_sys_modules() noexcept {
    PyObject* modules = PyImport_GetModuleDict();  // borrowed
    // An entry already under this name is kept, even if it is another object. A null result means
    // absent only when no exception is pending.
    PyObject* existing = PyDict_GetItemWithError(modules, state.dotted_name.get());
    if (existing) return true;
    if (PyErr_Occurred()) return false;
    return PyDict_SetItem(modules, state.dotted_name.get(), state.module.get()) == 0;
}

bool resolve_builtins() noexcept {
    for (Builtin* builtin : state.decl->builtins) {
        if (!builtin) continue;
        Ref object = Ref::steal(PyObject_GetAttr(state.builtins.get(), builtin->name_object.get()));
        if (!object) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
            PyErr_Clear();
            // A missing builtin is reported as Python reports an unknown name, with NameError in
            // place of the AttributeError of the lookup.
            PyErr_Format(PyExc_NameError, "name '%U' is not defined", builtin->name_object.get());
            return false;
        }
        // A required_only builtin just has to exist; its object is dropped again.
        if (!builtin->required_only) builtin->object.set(std::move(object));
    }
    return true;
}

// The variable names (parameters, `*args`, `**kwargs`, the body's own variables), the
// introspection code object, and the defaults tuple when every default is a constant.
bool make_code(Function& fn) noexcept {
    FunctionRuntime& rt = fn.runtime;
    // Sized for the fullest case: every parameter, `*args`, `**kwargs` and every local. The array
    // owns its references, so an early return gives them back.
    Ref names[max_params + 2 + max_locals];
    Py_ssize_t count = 0;
    // Parameters must come first, then `*args`, `**kwargs` and the locals: a code object tells
    // arguments from other variables only by position and by its counts and flags.
    for (Py_ssize_t i = 0; i < rt.count; ++i) names[count++] = Ref::borrow(rt.param_names[i].get());
    for (const char* name : {fn.varargs, fn.varkw})
        if (name && !(names[count++] = Ref::steal(PyUnicode_InternFromString(name)))) return false;
    for (const char* name : fn.locals)
        if (name && !(names[count++] = Ref::steal(PyUnicode_InternFromString(name)))) return false;
    Ref varnames = Ref::steal(PyTuple_New(count));
    if (!varnames) return false;
    for (Py_ssize_t i = 0; i < count; ++i) PyTuple_SET_ITEM(varnames.get(), i, names[i].release());

    int flags = CO_OPTIMIZED | CO_NEWLOCALS | (fn.varargs ? CO_VARARGS : 0) | (fn.varkw ? CO_VARKEYWORDS : 0);
    Ref code = Ref::steal(compat::new_introspection_code(
        static_cast<int>(rt.count), static_cast<int>(count), flags, varnames.get(), state.source_path.get(),
        rt.name.get(), fn.line, state.empty_bytes.get(), state.empty_tuple.get()));
    if (!code) return false;
    rt.code.set(std::move(code));

    // One computed default is enough to leave the tuple out, since its value is made anew in
    // define(). For (a, b=1, c=2) the tuple has 3 - 1 = 2 places, with b at 0 and c at 1.
    if (rt.required < rt.count && rt.computed_defaults == 0) {
        Ref defaults = Ref::steal(PyTuple_New(rt.count - rt.required));
        if (!defaults) return false;
        for (Py_ssize_t i = rt.required; i < rt.count; ++i) {
            PyObject* value = fn.params[i].default_value.constant->get();
            // PyTuple_SET_ITEM takes over a reference, and the constant keeps its own.
            Py_INCREF(value);
            PyTuple_SET_ITEM(defaults.get(), i - rt.required, value);
        }
        rt.defaults_tuple.set(std::move(defaults));
    }
    return true;
}

Ref make_function_object(Function& fn) noexcept {
    FunctionRuntime& rt = fn.runtime;
    Ref function = new_function(state.function_type.get(), &rt.record, rt.qualname.get(), state.dotted_name.get(),
                                state.dict.get(), fn.has_code ? rt.code.get() : nullptr);
    // Every thread calls the module's functions: as the interpreter's own module functions,
    // they take no count of their own from each call, which would make the threads write
    // the same word by turns (on a free-threaded build).
    if (function) compat::defer_reference_counting(function.get());
    return function;
}

// Runs one `def`: the function object, its defaults, and its name in the module dict.
bool define(Function& fn) noexcept {
    FunctionRuntime& rt = fn.runtime;
    Ref function = make_function_object(fn);
    if (!function) return false;
    FunctionObject* object = as_function(function.get());
    // The tuple is shared, and the function object gets its own reference to it.
    if (rt.defaults_tuple) object->defaults_tuple = Ref::borrow(rt.defaults_tuple.get()).release();
    if (rt.computed_defaults > 0) {
        if (!allocate_defaults(function.get(), rt.computed_defaults)) return false;
        for (Py_ssize_t i = 0; i < rt.count; ++i) {
            Function* nested = fn.params[i].default_value.computed;
            if (!nested) continue;
            Ref value = make_function_object(*nested);
            if (!value) return false;
            // The default's value is the nested function object itself, which is not called here;
            // release() hands its reference to the slot.
            object->defaults[rt.storage_index[i]] = value.release();
        }
        // Set only after the loop has filled every slot.
        object->defaults_getter = defaults_getter;
    }
    // The dict takes a reference of its own, so the local one can go. A later `def` of the same
    // name replaces the earlier one.
    return PyDict_SetItem(state.dict.get(), rt.name.get(), function.get()) == 0;
}

// How the exec step proper ended: success, or a failure (exception pending) whose "init"
// traceback entry reports `entry_line`, or none when 0 (the module's strings do not exist yet).
struct ExecOutcome {
    bool ok;
    int entry_line;
};
constexpr ExecOutcome exec_done{true, 0};
constexpr ExecOutcome failed_without_entry{false, 0};
constexpr ExecOutcome failed_at(int line) noexcept { return {false, line}; }

// The order matters. The module and its dict are noted first because the helpers read them from
// state. The empty objects serve make_code, the function type serves define(), and the strings of
// make_constants are the keys for sys.modules and the builtins. Code objects exist before the
// first define(), which passes them on.
ExecOutcome run_exec(PyObject* module) noexcept {
    state.module.set(Ref::borrow(module));
    state.dict.set(Ref::borrow(PyModule_GetDict(module)));
    PyObject* builtins = PyImport_AddModule("builtins");  // borrowed
    if (!builtins) return failed_without_entry;
    state.builtins.set(Ref::borrow(builtins));
    if (PyObject_SetAttrString(module, "__builtins__", builtins) < 0) return failed_without_entry;

    state.empty_tuple.set(Ref::steal(PyTuple_New(0)));
    if (!state.empty_tuple) return failed_without_entry;
    state.empty_bytes.set(Ref::steal(PyBytes_FromStringAndSize("", 0)));
    if (!state.empty_bytes || !find_function_type() || !make_constants()) return failed_without_entry;

    if (!register_in_sys_modules() || !resolve_builtins() || !prepare_sys_attributes(*state.decl))
        return failed_at(1);
    for (Function* fn : state.decl->functions)
        if (fn && !make_code(*fn)) return failed_at(1);
    for (Function* fn : state.decl->functions)
        if (fn && !define(*fn)) return failed_at(fn->line);
    Ref test = Ref::steal(PyDict_New());
    if (!test || PyDict_SetItem(state.dict.get(), state.test_name.get(), test.get()) < 0) return failed_at(1);
    return exec_done;
}

int exec_step(PyObject* module) noexcept {
    // The create step has admitted the interpreter already, unless the exec step is run by hand.
    if (!admit_interpreter()) return -1;
    if (state.module) {
        if (state.module.get() == module) return 0;
        PyErr_Format(PyExc_RuntimeError,
                     "Module '%.200s' has already been imported. Re-initialisation is not supported.",
                     state.short_name);
        return -1;
    }
    ExecOutcome outcome = run_exec(module);
    if (outcome.ok) {
        assert(!PyErr_Occurred() && state.module.get() == module);
        assert_state_complete();
        return 0;
    }
    assert(PyErr_Occurred());
    if (outcome.entry_line) {
        char name[256];
        PyOS_snprintf(name, sizeof name, "init %s", state.decl->dotted_name);
        add_traceback_named(name, outcome.entry_line);
    }
    // Not initialised again: a later import starts over with a new module object.
    state.module.clear();
    return -1;
}

// The slots, as this release numbers them; in another release only the create and exec steps,
// by the numbers every release knows, so that the create step runs there and refuses.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create_step)},
    {Py_mod_exec, reinterpret_cast<void*>(exec_step)},
    compat::single_interpreter_slot,
    compat::gil_slot,
    {0, nullptr},
};
PyModuleDef_Slot portable_slots[] = {
    {compat::portable_create_slot, reinterpret_cast<void*>(create_step)},
    {compat::portable_exec_slot, reinterpret_cast<void*>(exec_step)},
    {0, nullptr},
};

PyMethodDef no_methods[] = {{nullptr, nullptr, 0, nullptr}};

void free_step(void*) noexcept {
    if (state.decl && state.decl->release) state.decl->release();
}

PyModuleDef module_definition = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = nullptr,  // set from the declaration
    .m_doc = nullptr,
    .m_size = 0,
    .m_methods = no_methods,
    .m_slots = module_slots,
    .m_traverse = nullptr,
    .m_clear = nullptr,
    .m_free = free_step,
};

}  // namespace

PyObject* module_init(Module& module) noexcept {
    if (!compat::interpreter_lays_out_objects_as_built()) {
        refuse_other_build_kind(module);
        return nullptr;
    }
    if (!state.decl) {
        state.decl = &module;
        const char* dot = std::strrchr(module.dotted_name, '.');
        state.short_name = dot ? dot + 1 : module.dotted_name;
        module_definition.m_name = state.short_name;
        set_traceback_path(module.source_path);
        keep_function_type_as_compiled();
        for (Function* fn : module.functions)
            if (fn) prepare_function(*fn);
        if (runtime_release() != build_release) module_definition.m_slots = portable_slots;
    }
    return PyModuleDef_Init(&module_definition);
}

}  // namespace zv
