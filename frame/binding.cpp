// Argument binding: positional-or-keyword parameters, optional `*args` and `**kwargs`. A call
// that does not bind fails with a TypeError at the line of the `def`: the count of positional
// arguments as builtin functions word it ("f() takes exactly 1 positional argument (0 given)"),
// the keyword errors as Python functions word them ("got multiple values for keyword argument",
// "got an unexpected keyword argument"), each checked in the order the binding meets it.
#include "binding.h"

#include <cassert>

#include "compat.h"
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

// Compares a keyword with a parameter name as strings, into `same`; false with the exception.
[[nodiscard]] bool same_name(PyObject* keyword, PyObject* name, bool& same) noexcept {
    same = false;
    if (!compat::make_str_ready(keyword)) return false;  // the parameter names are ready
    if (PyUnicode_GET_LENGTH(keyword) != PyUnicode_GET_LENGTH(name)) return true;
    int order = PyUnicode_Compare(keyword, name);
    if (order == -1 && PyErr_Occurred()) return false;
    same = order == 0;
    return true;
}

constexpr Py_ssize_t not_found = -1;

// The index of the keyword that names `name`, by identity first, then by string equality, into
// `found` (not_found when none does); false with the exception of a comparison.
[[nodiscard]] bool find_keyword(PyObject* kwnames, PyObject* name, Py_ssize_t& found) noexcept {
    Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (found = 0; found < nkw; ++found)
        if (PyTuple_GET_ITEM(kwnames, found) == name) return true;
    for (found = 0; found < nkw; ++found) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, found);
        if (!PyUnicode_Check(keyword)) continue;
        bool same;
        if (!same_name(keyword, name, same)) return false;
        if (same) return true;
    }
    found = not_found;
    return true;
}

// The index in [first, last) of the parameter that `keyword` names, identity first, into
// `found` (not_found when none does); false with the exception of a comparison.
[[nodiscard]] bool find_param(const FunctionRuntime& rt, PyObject* keyword, Py_ssize_t first, Py_ssize_t last,
                              Py_ssize_t& found) noexcept {
    for (found = first; found < last; ++found)
        if (rt.param_names[found].get() == keyword) return true;
    for (found = first; found < last; ++found) {
        bool same;
        if (!same_name(keyword, rt.param_names[found].get(), same)) return false;
        if (same) return true;
    }
    found = not_found;
    return true;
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
        if (!find_param(rt, keyword, m, k, i)) return Binding::failed_with_entry;
        if (i != not_found) {
            bound[i] = value;
            continue;
        }
        if (!find_param(rt, keyword, 0, m, i)) return Binding::failed_with_entry;
        if (i != not_found) return keyword_error("%s() got multiple values for keyword argument '%U'", fn, keyword);
        if (!varkw) return keyword_error("%s() got an unexpected keyword argument '%U'", fn, keyword);
        if (PyDict_SetItem(varkw, keyword, value) < 0) return Binding::failed_with_entry;
    }
    return Binding::ok;
}

// Fills `bound` (borrowed references) in the order of the function's variable names.
Binding bind(const Function& fn, PyObject* const* storage, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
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
            Py_ssize_t j;
            if (!find_keyword(kwnames, rt.param_names[i].get(), j)) return Binding::failed_with_entry;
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
        if (!bound[i]) bound[i] = default_of(fn, storage, i);
    }
    Py_ssize_t next = k;
    if (fn.varargs) bound[next++] = varargs.get();
    if (fn.varkw) bound[next++] = varkw.get();
    // Every parameter bound, to an object alive for the call (the caller's, a default, or the
    // binding's own tuple and dict).
    for (Py_ssize_t i = 0; i < next; ++i) assert(bound[i] && Py_REFCNT(bound[i]) > 0);
    return Binding::ok;
}

// A body that fails without an exception set is a fault of its module: reported as such, so
// that its caller never takes it for a callee that lost its exception.
ZV_COLD void failed_without_exception(const Function& fn) noexcept {
    PyErr_Format(PyExc_SystemError, "%s.%s() failed without setting an exception", state.decl->dotted_name, fn.name);
}

}  // namespace

PyObject* failed_body(const Function& fn, int line) noexcept {
    assert(line > 0);
    if (!PyErr_Occurred()) [[unlikely]] failed_without_exception(fn);
    add_traceback(fn.name, line);
    return nullptr;
}

bool is_made_from(PyObject* object, const Function& fn) noexcept {
    return Py_TYPE(object) == state.function_type.get() &&
           reinterpret_cast<PyCFunctionObject*>(object)->m_ml == &fn.runtime.record;
}

PyObject* bind_and_call(const Function& fn, PyObject* const* storage, PyObject* const* args, Py_ssize_t nargs,
                        PyObject* kwnames) noexcept {
    const FunctionRuntime& rt = fn.runtime;
    PyObject* bound[max_params + 2];
    // By position alone, leaving out some of the parameters that have defaults: nothing to
    // look up, nothing to make.
    if (!kwnames && !fn.varargs && !fn.varkw && nargs >= rt.required && nargs <= rt.count) {
        for (Py_ssize_t i = 0; i < nargs; ++i) bound[i] = args[i];
        for (Py_ssize_t i = nargs; i < rt.count; ++i) bound[i] = default_of(fn, storage, i);
        return call_bound(fn, bound);
    }
    Ref varargs, varkw;  // the `*args` tuple and `**kwargs` dict, released after the body
    switch (bind(fn, storage, args, nargs, kwnames, bound, varargs, varkw)) {
        case Binding::ok: break;
        case Binding::failed: return nullptr;
        case Binding::failed_with_entry: add_traceback(fn.name, fn.line); return nullptr;
    }
    return call_bound(fn, bound);
}

}  // namespace zv
