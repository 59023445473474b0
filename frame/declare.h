// The declaration of a module: everything a module file states about itself. The generic
// start-up, binding and error reporting of the frame read these records; a module file is
// one `Module` record, the records it points to, and the bodies of its functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "ref.h"

namespace zv {

inline constexpr int max_params = 6;
inline constexpr int max_locals = 6;

// A str the module makes once at start-up: an interned identifier, or a plain text
// constant. Bodies read the object with get().
struct Constant {
    const char* text;
    bool interned;
    Slot<> object{};
    PyObject* get() const noexcept { return object.get(); }
};
constexpr Constant identifier(const char* text) noexcept { return {text, true}; }
constexpr Constant text_constant(const char* text) noexcept { return {text, false}; }

// A name the module resolves in `builtins` once at start-up and calls ever after.
// `required_only` names are looked up only to require that they exist.
struct Builtin {
    const char* name;
    bool required_only = false;
    Slot<> name_object{};
    Slot<> object{};
    PyObject* get() const noexcept { return object.get(); }
};

// An attribute of the `sys` module that bodies read afresh at every use, as the interpreter's
// builtins read theirs (`print` finds `sys.stdout` anew at every call). See sys_attribute().
struct SysAttribute {
    const char* name;
    Slot<> name_object{};
    // The value last read and the dict's change count then: while the count stays, the dict
    // still holds that value. Kept by sys_attribute.cpp: a strong reference where the dict's
    // watcher lets go of it before each change, else borrowed from the dict.
    PyObject* value_seen = nullptr;
    std::uint64_t changes_seen = 0;
};

struct Function;

// The default of a parameter: none (required), one of the module's constants, or a value
// computed when the definition runs (a nested function such as a `lambda` default), kept
// in the function's defaults storage.
struct Default {
    const Constant* constant = nullptr;
    Function* computed = nullptr;
    constexpr bool present() const noexcept { return constant || computed; }
};
constexpr Default defaults_to(const Constant& value) noexcept { return {&value, nullptr}; }
constexpr Default defaults_to(Function& value) noexcept { return {nullptr, &value}; }

// A positional-or-keyword parameter. As in Python, parameters with defaults follow all
// the required ones.
struct Param {
    const char* name = nullptr;
    Default default_value{};
};

// What a body returns: a new reference, or the source line of a failure, with the
// exception pending. The function's entry adds the traceback entry for that line.
struct Failure {
    int line;
};
// Reports the failure of the statement on `line`; an exception must be pending.
constexpr Failure fail(int line) noexcept { return {line}; }

class Result {
public:
    // Implicit, so that a body can `return result;` (a Ref) or `return fail(line);`.
    Result(Ref&& value) noexcept : value_(value.release()) {}
    Result(Failure failure) noexcept : line_(failure.line) {}
    Result(const Result&) = delete;
    Result(Result&& other) noexcept : value_(other.value_), line_(other.line_) { other.value_ = nullptr; }
    ~Result() { Py_XDECREF(value_); }
    bool failed() const noexcept { return value_ == nullptr; }
    int line() const noexcept { return line_; }
    [[nodiscard]] PyObject* release() noexcept {
        PyObject* value = value_;
        value_ = nullptr;
        return value;
    }

private:
    PyObject* value_ = nullptr;
    int line_ = 0;
};

// A body receives the bound parameters in the order of its variable names: the named
// parameters, then the `*args` tuple, then the `**kwargs` dict, all borrowed. It returns the
// function's result (a new reference), or null with the exception pending and the traceback
// entry of its failing line added (failed_body).
using Body = PyObject* (*)(const Function& fn, PyObject* const* bound) noexcept;

// The failure of `fn`'s body at `line`: adds its traceback entry (a SystemError first when the
// body set no exception) and returns null. Out of line, off every call's fast path.
ZV_COLD PyObject* failed_body(const Function& fn, int line) noexcept;

namespace detail {
template <class F>
struct arity;
template <class... A>
struct arity<Result (*)(A...) noexcept> {
    static constexpr std::size_t value = sizeof...(A);
};

// A Python function's frame owns its arguments until the call is over; so does the body, so
// that a lender who lets go of one meanwhile (a `functools.partial` whose state the body's
// callee resets) cannot free it under the body. The first `Held` of the bound values are the
// caller's; `*args` and `**kwargs` after them are the binding's own, held by it. Released
// after the traceback entry, as a frame's locals are.
template <auto F, std::size_t Held, std::size_t... I>
PyObject* call_body(const Function& fn, PyObject* const* bound, std::index_sequence<I...>) noexcept {
    static_assert(Held <= sizeof...(I));
    ((I < Held ? Py_INCREF(bound[I]) : void()), ...);
    PyObject* value;
    {
        Result result = F(bound[I]...);
        value = result.failed() ? failed_body(fn, result.line()) : result.release();
    }
    ((I < Held ? Py_DECREF(bound[I]) : void()), ...);
    return value;
}
}  // namespace detail

// Adapts `Result f(PyObject* a, PyObject* b, ...) noexcept`, whose first `Held` parameters are
// the named ones, to the frame's Body.
template <auto F, std::size_t Held = detail::arity<decltype(F)>::value>
PyObject* body(const Function& fn, PyObject* const* bound) noexcept {
    return detail::call_body<F, Held>(fn, bound, std::make_index_sequence<detail::arity<decltype(F)>::value>());
}

// What start-up makes from a Function record, for the life of the interpreter.
struct FunctionRuntime {
    PyMethodDef record{};          // the definition record the function object points to
    Function* function = nullptr;  // the Function this belongs to, found from the record
    // The number of positional arguments a call without keywords may pass to the body as they
    // are: `count`, or -1 when the function takes `*args` or `**kwargs`.
    Py_ssize_t as_passed = -1;
    Slot<> param_names[max_params]{};
    Slot<> name{};
    Slot<> qualname{};
    Slot<> code{};
    Slot<> defaults_tuple{};  // made when all defaults are constants
    Py_ssize_t count = 0;     // named parameters
    Py_ssize_t required = 0;  // required ones, all before the optional ones
    int computed_defaults = 0;
    signed char storage_index[max_params]{};  // slot of a computed default in the storage
};

// What a module file states about one `def` (or a nested function such as a `lambda` default).
struct FunctionSpec {
    const char* name;
    const char* qualname;
    int line;  // the line of the `def`: binding failures report it
    Param params[max_params];
    const char* varargs = nullptr;  // name of the `*args` parameter, if any
    const char* varkw = nullptr;    // name of the `**kwargs` parameter, if any
    const char* locals[max_locals] = {};
    bool has_code = true;  // nested default functions have no code object
};

// A function of the module: its declaration, its body, and what start-up makes from them.
struct Function : FunctionSpec {
    Body body = nullptr;
    FunctionRuntime runtime{};
};

namespace detail {
// Not constexpr: reaching a call of one of these while a declaration is checked at compile
// time stops the build, and the name says why.
void body_parameters_do_not_match_the_declared_parameters();
void a_required_parameter_follows_one_with_a_default();
}  // namespace detail

// The function `spec` declares, with the body `F`, checked when the module is compiled: the
// body takes one argument per named parameter, `*args` and `**kwargs`, in that order.
template <auto F>
consteval Function declare(FunctionSpec spec) {
    std::size_t named = 0;
    bool seen_default = false;
    for (const Param& param : spec.params) {
        if (!param.name) break;
        if (param.default_value.present()) seen_default = true;
        else if (seen_default) detail::a_required_parameter_follows_one_with_a_default();
        ++named;
    }
    if (named + (spec.varargs ? 1 : 0) + (spec.varkw ? 1 : 0) != detail::arity<decltype(F)>::value)
        detail::body_parameters_do_not_match_the_declared_parameters();
    constexpr std::size_t all = detail::arity<decltype(F)>::value;
    std::size_t extra = (spec.varargs ? 1 : 0) + (spec.varkw ? 1 : 0);
    Body chosen = extra == 0 ? body<F, all> : extra == 1 ? body<F, (all >= 1 ? all - 1 : 0)> : body<F, (all >= 2 ? all - 2 : 0)>;
    return Function{spec, chosen};
}

inline constexpr int max_builtins = 4;
inline constexpr int max_sys_attributes = 2;
inline constexpr int max_constants = 8;
inline constexpr int max_functions = 4;

struct Module {
    const char* dotted_name;  // "zorvane.list.count"; the last component is `m_name`
    const char* source_path;  // with single backslashes, as code objects carry it
    Builtin* builtins[max_builtins] = {};
    SysAttribute* sys_attributes[max_sys_attributes] = {};
    Constant* constants[max_constants] = {};
    Function* functions[max_functions] = {};  // in definition order
    // What the module lets go of when a module object of its definition goes (memory that
    // routes keep from call to call, never objects), or null.
    void (*release)() noexcept = nullptr;
};

// The module definition handed to the interpreter for `module` (its PyInit_ result).
PyObject* module_init(Module& module) noexcept;

}  // namespace zv

// Exports the initialisation function of the deliverable `short_name`.
#define ZV_MODULE(short_name, module) \
    PyMODINIT_FUNC PyInit_##short_name(void) { return ::zv::module_init(module); }
