/* _gc_lists: takes objects off the collector's lists, for the leak check at exit of a
 * sanitizer test run (see sitecustomize.py beside this file). Built by tools/sanitize/run
 * against the interpreter under test; never part of the package. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stdint.h>

/* The header the collector puts before every object it tracks: the next object, then the
 * previous one with two flag bits below it (so on 3.10 and 3.11, where this is used). */
typedef struct {
    uintptr_t next;
    uintptr_t prev;
} gc_links;

/* take_off(objects): unlinks each object of the list from the collector's lists and links
 * it to itself. Deallocators that unlink their object without asking whether it is
 * tracked then unlink it from itself, which is harmless. */
static PyObject* take_off(PyObject* module, PyObject* objects) {
    (void)module;
    if (!PyList_CheckExact(objects)) {
        PyErr_SetString(PyExc_TypeError, "take_off() expects a list");
        return NULL;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(objects); ++i) {
        PyObject* object = PyList_GET_ITEM(objects, i);
        if (!PyObject_IS_GC(object) || !PyObject_GC_IsTracked(object)) continue;
        PyObject_GC_UnTrack(object);
        gc_links* links = (gc_links*)object - 1;
        links->next = (uintptr_t)links;
        links->prev = (uintptr_t)links | (links->prev & 3);
    }
    Py_RETURN_NONE;
}

static PyMethodDef methods[] = {
    {"take_off", take_off, METH_O, "Takes every object of the list off the collector's lists."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "_gc_lists", NULL, -1, methods, NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit__gc_lists(void) { return PyModule_Create(&definition); }
