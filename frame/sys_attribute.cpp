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

// Whether a lookup in `dict` can run no Python code: every key is an exact str.
bool keys_are_exact_strs(PyObject* dict) noexcept {
    Py_ssize_t position = 0;
    PyObject* key;
    while (PyDict_Next(dict, &position, &key, nullptr))
        if (!PyUnicode_CheckExact(key)) return false;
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
    if (!any) return true;
    PyObject* dict;
    if (!find_sys_dict(dict)) return false;
    if (!dict) return true;
    state.sys_dict.set(Ref::borrow(dict));
    state.sys_dict_watched = compat::watch_changes(dict);
    return true;
}

PyObject* sys_attribute(SysAttribute& attribute) noexcept {
    PyObject* dict = state.sys_dict.get();
    if (!dict) return compat::read_sys_attribute_slowly(attribute.name);  // slower, the same answer
    if (!state.sys_dict_watched) return compat::read_sys_attribute(dict, attribute.name_object.get());
    // A dict unchanged since the last read gives the same value again; reading it once more
    // would run nothing either, as long as every key is an exact str (a key of another type
    // could compare itself with the name in Python code).
    std::uint64_t changes = compat::changes_of(dict);
    if (attribute.value_seen && attribute.changes_seen == changes) {
        Py_INCREF(attribute.value_seen);
        return attribute.value_seen;
    }
    PyObject* value = compat::read_sys_attribute(dict, attribute.name_object.get());
    bool stays = value && compat::changes_of(dict) == changes && keys_are_exact_strs(dict);
    attribute.value_seen = stays ? value : nullptr;
    attribute.changes_seen = changes;
    return value;
}

void forget_sys_attributes(Module& module) noexcept {
    for (SysAttribute* attribute : module.sys_attributes) {
        if (!attribute) continue;
        attribute->name_object.forget();
        attribute->value_seen = nullptr;
        attribute->changes_seen = 0;
    }
    state.sys_dict.forget();
    state.sys_dict_watched = false;
}

}  // namespace zv
