// Argument binding: positional-or-keyword parameters, optional `*args` and `**kwargs`. A call
// that does not bind fails with a TypeError at the line of the `def`: the count of positional
// arguments as builtin functions word it ("f() takes exactly 1 positional argument (0 given)"),
// the keyword errors as Python functions word them ("got multiple values for keyword argument",
// "got an unexpected keyword argument"), each checked in the order the binding meets it.
#include "binding.h"

#include <cassert>
#include <cstddef>

#include "compat.h"
#include "function_type.h"
#include "state.h"
#include "traceback.h"

namespace zv {
namespace {

enum class Binding {
    ok,
    failed,             // allocating `*args` or `**kwargs` failed: no traceback entry
    failed_with_entry,  // a binding error, reported at the line of the `def`
};

ZV_COLD Binding count_error(const Function& fn, Py_ssize_t given) noexcept {
    const FunctionRuntime& rt = fn.runtime;
    Py_ssize_t expected;
    const char* how;
    if (rt.required == rt.count && !fn.varargs) {
        how = "exactly";
        expected = rt.required;
    } else if (given < rt.required) {
        how = "at least";
        expected = rt.required;
    } else {
        how = "at most";
        expected = rt.count;
    }
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", fn.name, how,
                 expected, expected == 1 ? "" : "s", given);
    return Binding::failed_with_entry;
}

ZV_COLD Binding keyword_error(const char* format, const Function& fn, PyObject* keyword) noexcept {
    PyErr_Format(PyExc_TypeError, format, fn.name, keyword);
    return Binding::failed_with_entry;
}

ZV_COLD Binding keywords_must_be_strings(const Function& fn) noexcept {
    PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", fn.name);
    return Binding::failed_with_entry;
}

// Compares a keyword with a parameter name as strings: 1 equal, 0 not, -1 error.
int same_name(PyObject* keyword, PyObject* name) noexcept {
    if (!compat::make_str_ready(keyword)) return -1;  // the parameter names are ready
    if (PyUnicode_GET_LENGTH(keyword) != PyUnicode_GET_LENGTH(name)) return 0;
    int order = PyUnicode_Compare(keyword, name);
    if (order == -1 && PyErr_Occurred()) return -1;
    return order == 0;
}

constexpr Py_ssize_t not_found = -1;
constexpr Py_ssize_t lookup_error = -2;

// The index of the keyword that names `name`: by identity first, then by string equality.
Py_ssize_t find_keyword(PyObject* kwnames, PyObject* name) noexcept {
    Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t j = 0; j < nkw; ++j)
        if (PyTuple_GET_ITEM(kwnames, j) == name) return j;
    for (Py_ssize_t j = 0; j < nkw; ++j) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, j);
        if (!PyUnicode_Check(keyword)) continue;
        int same = same_name(keyword, name);
        if (same < 0) return lookup_error;
        if (same) return j;
    }
    return not_found;
}

// The index in [first, last) of the parameter that `keyword` names, identity first.
Py_ssize_t find_param(const FunctionRuntime& rt, PyObject* keyword, Py_ssize_t first, Py_ssize_t last) noexcept {
    for (Py_ssize_t i = first; i < last; ++i)
        if (rt.param_names[i].get() == keyword) return i;
    for (Py_ssize_t i = first; i < last; ++i) {
        int same = same_name(keyword, rt.param_names[i].get());
        if (same < 0) return lookup_error;
        if (same) return i;
    }
    return not_found;
}

// Binds the keywords left over after the named lookups: to later parameters, into
// `**kwargs`, or as the first error in call order.
Binding keyword_pass(const Function& fn, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                     PyObject** bound, PyObject* varkw) noexcept {
    const FunctionRuntime& rt = fn.runtime;
    Py_ssize_t k = rt.count;
    Py_ssize_t m = nargs < k ? nargs : k;
    Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t j = 0; j < nkw; ++j) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, j);
        PyObject* value = args[nargs + j];
        Py_ssize_t i = m;
        while (i < k && rt.param_names[i].get() != keyword) ++i;
        if (i < k) {
            bound[i] = value;
            continue;
        }
        if (!PyUnicode_Check(keyword)) return keywords_must_be_strings(fn);
        i = find_param(rt, keyword, m, k);
        if (i == lookup_error) return Binding::failed_with_entry;
        if (i != not_found) {
            bound[i] = value;
            continue;
        }
        i = find_param(rt, keyword, 0, m);
        if (i == lookup_error) return Binding::failed_with_entry;
        if (i != not_found) return keyword_error("%s() got multiple values for keyword argument '%U'", fn, keyword);
        if (!varkw) return keyword_error("%s() got an unexpected keyword argument '%U'", fn, keyword);
        if (PyDict_SetItem(varkw, keyword, value) < 0) return Binding::failed_with_entry;
    }
    return Binding::ok;
}

// The default of the optional parameter `i`: a module constant, or the value in the
// function's defaults storage (borrowed).
PyObject* default_of(const Function& fn, PyObject* function, Py_ssize_t i) noexcept {
    const Default& value = fn.params[i].default_value;
    return value.constant ? value.constant->get() : as_function(function)->defaults[fn.runtime.storage_index[i]];
}

// Fills `bound` (borrowed references) in the order of the function's variable names.
Binding bind(const Function& fn, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
             PyObject** bound, Ref& varargs, Ref& varkw) noexcept {
    const FunctionRuntime& rt = fn.runtime;
    Py_ssize_t k = rt.count;
    Py_ssize_t r = rt.required;
    if (fn.varkw) {
        varkw = Ref::steal(PyDict_New());
        if (!varkw) return Binding::failed;
    }
    if (fn.varargs) {
        if (nargs > k) {
            varargs = Ref::steal(PyTuple_New(nargs - k));
            if (!varargs) return Binding::failed;
            for (Py_ssize_t i = k; i < nargs; ++i) {
                Py_INCREF(args[i]);
                PyTuple_SET_ITEM(varargs.get(), i - k, args[i]);
            }
        } else {
            varargs = Ref::borrow(state.empty_tuple.get());
        }
    }
    Py_ssize_t m = nargs < k ? nargs : k;
    for (Py_ssize_t i = 0; i < m; ++i) bound[i] = args[i];
    for (Py_ssize_t i = m; i < k; ++i) bound[i] = nullptr;

    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    if (nkw > 0) {
        if (nargs > k && !fn.varargs) return count_error(fn, nargs);
        Py_ssize_t unconsumed = nkw;
        for (Py_ssize_t i = m; i < k && (i < r || unconsumed > 0); ++i) {
            Py_ssize_t j = find_keyword(kwnames, rt.param_names[i].get());
            if (j == lookup_error) return Binding::failed_with_entry;
            if (j != not_found) {
                bound[i] = args[nargs + j];
                --unconsumed;
            } else if (i < r) {
                return count_error(fn, i);
            }
        }
        if (unconsumed > 0) {
            Binding status = keyword_pass(fn, args, nargs, kwnames, bound, varkw.get());
            if (status != Binding::ok) return status;
        }
    } else if (nargs < r || (nargs > k && !fn.varargs)) {
        return count_error(fn, nargs);
    }

    for (Py_ssize_t i = r; i < k; ++i) {
        if (!bound[i]) bound[i] = default_of(fn, self, i);
    }
    Py_ssize_t next = k;
    if (fn.varargs) bound[next++] = varargs.get();
    if (fn.varkw) bound[next] = varkw.get();
    return Binding::ok;
}

// A body that fails without an exception set is a fault of its module: reported as such, so
// that its caller never takes it for a callee that lost its exception.
ZV_COLD void failed_without_exception(const Function& fn) noexcept {
    PyErr_Format(PyExc_SystemError, "%s.%s() failed without setting an exception", state.decl->dotted_name, fn.name);
}

// A Python function's frame owns its arguments until the call is over; so does the entry, so
// that a lender who lets go of one meanwhile (a `functools.partial` whose state the body's
// callee resets) cannot free it under the body. Released after the traceback entry, as a
// frame's locals are.
class HeldArguments {
public:
    HeldArguments(PyObject* const* values, Py_ssize_t count) noexcept : values_(values), count_(count) {
        for (Py_ssize_t i = 0; i < count_; ++i) Py_INCREF(values_[i]);
    }
    HeldArguments(const HeldArguments&) = delete;
    HeldArguments& operator=(const HeldArguments&) = delete;
    ~HeldArguments() {
        for (Py_ssize_t i = 0; i < count_; ++i) Py_DECREF(values_[i]);
    }

private:
    PyObject* const* values_;
    Py_ssize_t count_;
};

}  // namespace

Function& function_of(PyObject* function) noexcept {
    char* record = reinterpret_cast<char*>(as_function(function)->base.func.m_ml);
    return *reinterpret_cast<FunctionRuntime*>(record - offsetof(FunctionRuntime, record))->function;
}

bool is_made_from(PyObject* object, const Function& fn) noexcept {
    return Py_TYPE(object) == state.function_type.get() && as_function(object)->base.func.m_ml == &fn.runtime.record;
}

namespace {

// The body's call once its parameters are bound, and the traceback entry if it fails.
[[gnu::always_inline]] inline PyObject* call_body(const Function& fn, PyObject* const* values) noexcept {
    HeldArguments held(values, fn.runtime.count);
    Result result = fn.body(values);
    if (result.failed()) [[unlikely]] {
        assert(result.line() > 0);
        if (!PyErr_Occurred()) [[unlikely]] failed_without_exception(fn);
        add_traceback(fn.name, result.line());
        return nullptr;
    }
    assert(!PyErr_Occurred());
    return result.release();
}

// A call that passes keywords, another number of positional arguments than the function
// names, or reaches `*args` or `**kwargs`: bound first, on a frame of its own.
[[gnu::noinline]] PyObject* bind_and_call(const Function& fn, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                          PyObject* kwnames) noexcept {
    PyObject* bound[max_params + 2];
    Ref varargs, varkw;  // the `*args` tuple and `**kwargs` dict, released after the body
    switch (bind(fn, self, args, nargs, kwnames, bound, varargs, varkw)) {
        case Binding::ok: break;
        case Binding::failed: return nullptr;
        case Binding::failed_with_entry: add_traceback(fn.name, fn.line); return nullptr;
    }
    return call_body(fn, bound);
}

}  // namespace

PyObject* function_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    const Function& fn = function_of(self);
    // Exactly the named parameters, by position: bound as they are passed.
    if (!kwnames && nargs == fn.runtime.as_passed) [[likely]] return call_body(fn, args);
    return bind_and_call(fn, self, args, nargs, kwnames);
}

PyObject* defaults_getter(PyObject* function) noexcept {
    const Function& fn = function_of(function);
    const FunctionRuntime& rt = fn.runtime;
    Ref defaults = Ref::steal(PyTuple_New(rt.count - rt.required));
    Ref pair;
    if (defaults) {
        for (Py_ssize_t i = rt.required; i < rt.count; ++i) {
            PyObject* object = default_of(fn, function, i);
            Py_INCREF(object);
            PyTuple_SET_ITEM(defaults.get(), i - rt.required, object);
        }
        pair = Ref::steal(PyTuple_Pack(2, defaults.get(), Py_None));
    }
    if (!pair) add_traceback("__defaults__", fn.line);
    return pair.release();
}

}  // namespace zv
