/* recursion_guard: runs a callable as close to the interpreter's recursion limit as a test
 * asks, so that a test can walk a call through every depth at which it may fail. Built by the
 * suite for the interpreter under test (conftest.py); never part of the package.
 *
 *   call_with_headroom(n, callable)
 *       Calls callable() with the guard set so that, from this helper's own frame, n more
 *       nested guarded calls pass (up to CPython 3.13, where the guard counts), or n bytes of
 *       machine stack are left above the limit (from 3.14 on, where it measures the stack).
 *   headroom_unit()
 *       "calls" or "bytes": what n counts on this release.
 */
#define PY_SSIZE_T_CLEAN
#include <patchlevel.h>
#if PY_VERSION_HEX >= 0x030E0000
/* The stack limits live in the part of the thread state that only the interpreter's own
 * headers describe. */
#define Py_BUILD_CORE_MODULE 1
#endif
#include <Python.h>
#if PY_VERSION_HEX >= 0x030E0000
#include "internal/pycore_tstate.h"
#endif
#include <stdint.h>

static PyObject *call_with_headroom(PyObject *module, PyObject *const *args, Py_ssize_t nargs) {
    (void)module;
    if (nargs != 2) {
        PyErr_SetString(PyExc_TypeError, "call_with_headroom(n, callable)");
        return NULL;
    }
    Py_ssize_t n = PyLong_AsSsize_t(args[0]);
    if (n == -1 && PyErr_Occurred()) return NULL;
    PyObject *callable = args[1];
    PyThreadState *tstate = PyThreadState_Get();
    PyObject *result;
#if PY_VERSION_HEX >= 0x030E0000
    _PyThreadStateImpl *state = (_PyThreadStateImpl *)tstate;
    uintptr_t here = (uintptr_t)__builtin_frame_address(0);
    uintptr_t soft = state->c_stack_soft_limit, hard = state->c_stack_hard_limit;
    state->c_stack_soft_limit = here - (uintptr_t)n;
    state->c_stack_hard_limit = state->c_stack_soft_limit - (soft - hard);
    result = PyObject_CallNoArgs(callable);
    state->c_stack_soft_limit = soft;
    state->c_stack_hard_limit = hard;
#elif PY_VERSION_HEX >= 0x030C0000
    int saved = tstate->c_recursion_remaining;
    tstate->c_recursion_remaining = (int)n;
    result = PyObject_CallNoArgs(callable);
    tstate->c_recursion_remaining = saved;
#elif PY_VERSION_HEX >= 0x030B0000
    int saved = tstate->recursion_remaining;
    tstate->recursion_remaining = (int)n;
    result = PyObject_CallNoArgs(callable);
    tstate->recursion_remaining = saved;
#else
    int saved = tstate->recursion_depth;
    tstate->recursion_depth = Py_GetRecursionLimit() - (int)n;
    result = PyObject_CallNoArgs(callable);
    tstate->recursion_depth = saved;
#endif
    return result;
}

static PyObject *headroom_unit(PyObject *module, PyObject *unused) {
    (void)module;
    (void)unused;
    return PyUnicode_FromString(PY_VERSION_HEX >= 0x030E0000 ? "bytes" : "calls");
}

static PyMethodDef methods[] = {
    {"call_with_headroom", (PyCFunction)(void (*)(void))call_with_headroom, METH_FASTCALL, NULL},
    {"headroom_unit", headroom_unit, METH_NOARGS, NULL},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "recursion_guard", NULL, -1, methods, NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit_recursion_guard(void) { return PyModule_Create(&definition); }
