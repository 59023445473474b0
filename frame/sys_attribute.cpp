// Attributes of the `sys` module, read through the interpreter's own sys dict.
#include "sys_attribute.h"

#include "compat.h"
#include "state.h"

namespace zv {
namespace {

// A key no one else uses, for proving a dict to be the interpreter's sys dict.
constexpr const char* probe_name = "_zorvane_list_sys_dict_probe";

// The interpreter's sys dict (borrowed), or null when it cannot be told apart: the public
// interface offers no way to it, so the dict of the module found as "sys" is proven to be it
// by a value set through PySys_SetObject appearing there. False with an exception.
bool find_sys_dict(PyObject*& found) noexcept {
    found = nullptr;
    Ref name = Ref::steal(PyUnicode_InternFromString("sys"));
    if (!name) return false;
    Ref sys = Ref::steal(PyImport_GetModule(name.get()));
    if (!sys) return !PyErr_Occurred();
    if (!PyModule_Check(sys.get())) return true;
    PyObject* dict = PyModule_GetDict(sys.get());  // borrowed
    PyObject* probe = state.module.get();          // any object that is not already there
    if (PySys_SetObject(probe_name, probe) < 0) return false;
    Ref key = Ref::steal(PyUnicode_FromString(probe_name));
    PyObject* seen = key ? PyDict_GetItemWithError(dict, key.get()) : nullptr;  // borrowed
    bool failed = PyErr_Occurred() != nullptr;
    if (PySys_SetObject(probe_name, nullptr) < 0 || failed) return false;
    if (seen == probe) found = dict;
    return true;
}

}  // namespace

bool prepare_sys_attributes(Module& module) noexcept {
    bool any = false;
    for (SysAttribute* attribute : module.sys_attributes) {
        if (!attribute) continue;
        Ref name = Ref::steal(PyUnicode_InternFromString(attribute->name));
        if (!name || PyObject_Hash(name.get()) == -1) return false;
        attribute->name_object.set(std::move(name));
        any = true;
    }
    if (!any || compat::reads_sys_itself) return true;
    PyObject* dict;
    if (!find_sys_dict(dict)) return false;
    state.sys_dict.set(Ref::borrow(dict));
    return true;
}

PyObject* sys_attribute(const SysAttribute& attribute) noexcept {
    PyObject* dict = state.sys_dict.get();
    if (!dict && !compat::reads_sys_itself) {
        PyObject* value = PySys_GetObject(attribute.name);  // slower, the same answer
        Py_XINCREF(value);
        return value;
    }
    return compat::read_sys_attribute(dict, attribute.name_object.get());
}

}  // namespace zv
