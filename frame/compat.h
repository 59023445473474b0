// Every difference between the CPython releases the frame is built against lives here.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <frameobject.h>

#if PY_VERSION_HEX < 0x030A0000
#error "zorvane.list needs the CPython 3.10 interface or later"
#endif

namespace zv::compat {

// The major and minor version of the interface this deliverable was compiled against.
inline constexpr int build_major = PY_MAJOR_VERSION;
inline constexpr int build_minor = PY_MINOR_VERSION;

// A code object that carries no byte code, made only so that introspection (`__code__`,
// `inspect.signature`) sees the function's parameters. Borrows every argument.
inline PyObject* new_introspection_code(int argcount, int nlocals, int flags, PyObject* varnames,
                                        PyObject* filename, PyObject* name, int first_line,
                                        PyObject* empty_bytes, PyObject* empty_tuple) noexcept {
#if PY_VERSION_HEX < 0x030B0000
    auto* code = PyCode_NewWithPosOnlyArgs(argcount, 0, 0, nlocals, 0, flags, empty_bytes, empty_tuple,
                                           empty_tuple, varnames, empty_tuple, empty_tuple, filename, name,
                                           first_line, empty_bytes);
    // 3.10 adds CO_NOFREE by itself (later releases dropped the flag); report the flags the
    // function declares, as later releases do. The code object is never executed.
    if (code) code->co_flags = flags;
    return reinterpret_cast<PyObject*>(code);
#elif PY_VERSION_HEX < 0x030C0000
    return reinterpret_cast<PyObject*>(PyCode_NewWithPosOnlyArgs(
        argcount, 0, 0, nlocals, 0, flags, empty_bytes, empty_tuple, empty_tuple, varnames,
        empty_tuple, empty_tuple, filename, name, name, first_line, empty_bytes, empty_bytes));
#else
    auto* code = PyUnstable_Code_NewWithPosOnlyArgs(argcount, 0, 0, nlocals, 0, flags, empty_bytes, empty_tuple,
                                                    empty_tuple, varnames, empty_tuple, empty_tuple, filename,
                                                    name, name, first_line, empty_bytes, empty_bytes);
#if PY_VERSION_HEX >= 0x030D0000
    // 3.13 raises a stack size of 0 to 1 (its frame size is already fixed by then);
    // report the 0 the function declares. The code object is never executed.
    if (code) code->co_stacksize = 0;
#endif
    return reinterpret_cast<PyObject*>(code);
#endif
}

// Sets the line a traceback entry made from `frame` reports. Before 3.11 the frame's own
// line field is set; later releases report the first line of the frame's (empty) code
// object, which the traceback code already made with that line.
inline void set_frame_line(PyFrameObject* frame, int line) noexcept {
#if PY_VERSION_HEX < 0x030B0000
    frame->f_lineno = line;
#else
    (void)frame;
    (void)line;
#endif
}

// `list.extend(iterable)` for any iterable; false with the exception list.extend raises.
inline bool list_extend(PyObject* list, PyObject* iterable) noexcept {
#if PY_VERSION_HEX < 0x030D0000
    PyObject* none = _PyList_Extend(reinterpret_cast<PyListObject*>(list), iterable);
    Py_XDECREF(none);
    return none != nullptr;
#else
    return PyList_Extend(list, iterable) == 0;
#endif
}

// Takes the pending exception out of the thread state, and puts it back.
struct PendingException {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    void fetch() noexcept { PyErr_Fetch(&type, &value, &traceback); }
    void restore() noexcept { PyErr_Restore(type, value, traceback); type = value = traceback = nullptr; }
    void drop() noexcept { Py_CLEAR(type); Py_CLEAR(value); Py_CLEAR(traceback); }
};

}  // namespace zv::compat
