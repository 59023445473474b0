// Attributes of the `sys` module, read through the interpreter's own sys dict.
//
// A value read from the dict is kept for the next read while the dict is known not to have
// changed since (compat::changes_of). Up to 3.11 the dict's version tag tells, and the kept
// value is borrowed from the dict, which holds it as long as the tag stays. From 3.12 a dict
// watcher with the last id tells, just before each change and after every other watcher has
// run (what they read is read before the change); the kept value is a strong reference, which
// the watcher lets go of before the dict lets go of its own, so that nothing lives longer than
// it would. A dict that other code has unwatched is not followed any more: each read looks up
// afresh, and so is one whose watcher other code cleared (PyDict_ClearWatcher). (A watcher that
// other code adds under the cleared id goes unseen: the value kept then stays that of the last
// read, and alive.) On a free-threaded build nothing is kept: every read looks up afresh.
// A value is kept only where the lookup ran no Python code, every key being an exact str: up to
// 3.11 the keys are walked at each lookup that keeps a value; from 3.12 the answer of the last
// walk stands while the watcher tells of no change that could add another kind of key.
#include "sys_attribute.h"

#include <cassert>

#include "compat.h"
#include "state.h"

namespace zv {
namespace {

// What the frame keeps of the interpreter's sys dict: the dict, whether its changes are
// followed and by which watcher; the values read from it are kept in the module's
// SysAttribute records.
struct SysDictCache {
    Slot<> dict{};             // the interpreter's own sys dict, when found
    Module* module = nullptr;  // whose attributes keep values read from it
    int watcher = -1;          // from 3.12, the dict watcher that follows it
    bool followed = false;     // whether compat::changes_of() follows its changes
    // Where the watcher tells of each change (from 3.12): that every key was an exact str when
    // last walked, and no change since can have added another.
    bool keys_exact = false;
};

SysDictCache sys_dict_cache;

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

// The cache's invariants, checked in builds with assertions: a dict that is followed was found,
// is watched where a watcher tells of its changes, and never without the GIL; a value is kept
// only while the dict is followed, and is alive.
[[maybe_unused]] bool cache_is_consistent(const SysAttribute& attribute) noexcept {
    const SysDictCache& cache = sys_dict_cache;
    if (cache.followed && (!cache.dict || compat::free_threaded)) return false;
    if (cache.followed && compat::dict_changes_are_told && cache.watcher < 0) return false;
    if (cache.keys_exact && !cache.followed) return false;
    if (attribute.value_seen && (!cache.followed || Py_REFCNT(attribute.value_seen) <= 0)) return false;
    return true;
}

// Whether the dict holds `value` under `name` now; only for an assertion at a kept value, where
// the dict has not changed since it was read with exact str keys alone, so that the lookup runs
// no Python code.
[[maybe_unused]] bool dict_holds(PyObject* dict, PyObject* name, PyObject* value) noexcept {
    PyObject* held = PyDict_GetItemWithError(dict, name);  // borrowed
    return held == value && !PyErr_Occurred();
}

// Whether a lookup in `dict` can run no Python code: every key is an exact str.
bool keys_are_exact_strs(PyObject* dict) noexcept {
    compat::CriticalSection section(dict);  // the walk of a dict other threads may change
    Py_ssize_t position = 0;
    PyObject* key;
    while (PyDict_Next(dict, &position, &key, nullptr))
        if (!PyUnicode_CheckExact(key)) return false;
    return true;
}

// Keeps `value` (or nothing) as the attribute's value at `changes`.
void keep(SysAttribute& attribute, PyObject* value, std::uint64_t changes) noexcept {
    PyObject* old = attribute.value_seen;
    if constexpr (compat::dict_changes_are_told) Py_XINCREF(value);
    attribute.value_seen = value;
    attribute.changes_seen = changes;
    if constexpr (compat::dict_changes_are_told) Py_XDECREF(old);
}

// The dict is about to change, or is no longer followed: no kept value holds any more. Each is
// unset before it is let go of, for the code a finalizer may run.
void let_go_of_values() noexcept {
    if (!sys_dict_cache.module) return;
    for (SysAttribute* attribute : sys_dict_cache.module->sys_attributes)
        if (attribute) keep(*attribute, nullptr, 0);
}

// The watcher's listener, told before each change of the dict.
void dict_changing(bool keeps_exact_str_keys) noexcept {
    if (!keeps_exact_str_keys) sys_dict_cache.keys_exact = false;
    let_go_of_values();
}

// The watcher stays: its id may belong to other code by now.
ZV_COLD void stop_following() noexcept {
    sys_dict_cache.followed = false;
    sys_dict_cache.keys_exact = false;
    let_go_of_values();
}

// Whether a lookup in the followed dict can run no Python code, known from the last walk of its
// keys where the watcher tells which changes could have added another kind of key.
bool lookup_runs_no_code(PyObject* dict) noexcept {
    if constexpr (compat::dict_changes_are_told) {
        assert(!sys_dict_cache.keys_exact || keys_are_exact_strs(dict));
        if (!sys_dict_cache.keys_exact) sys_dict_cache.keys_exact = keys_are_exact_strs(dict);
        return sys_dict_cache.keys_exact;
    }
    return keys_are_exact_strs(dict);
}

}  // namespace

bool prepare_sys_attributes(Module& module) noexcept {
    // What an earlier start in this interpreter that failed later on left.
    stop_following();
    compat::stop_watching(sys_dict_cache.watcher);
    sys_dict_cache.watcher = -1;
    sys_dict_cache.dict.clear();
    sys_dict_cache.module = &module;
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
    sys_dict_cache.dict.set(Ref::borrow(dict));
    // Without the GIL the kept values would be read, and let go of by the watcher, on many
    // threads at once: every read looks up afresh there, as the interpreter's own does.
    if constexpr (compat::free_threaded) return true;
    sys_dict_cache.watcher = compat::watch_changes(dict, dict_changing);
    sys_dict_cache.followed = sys_dict_cache.watcher >= 0;
    return true;
}

PyObject* sys_attribute(SysAttribute& attribute) noexcept {
    assert(cache_is_consistent(attribute));
    PyObject* dict = sys_dict_cache.dict.get();
    if (!dict) return compat::required_sys_attribute_slowly(attribute.name);  // slower, the same answer
    if (sys_dict_cache.followed && !compat::still_watched(dict, sys_dict_cache.watcher)) stop_following();
    if (!sys_dict_cache.followed) return compat::required_sys_attribute(dict, attribute.name_object.get());
    // A dict unchanged since the last read gives the same value again; reading it once more
    // would run nothing either, as long as every key is an exact str (a key of another type
    // could compare itself with the name in Python code).
    std::uint64_t changes = compat::changes_of(dict);
    if (attribute.value_seen && attribute.changes_seen == changes) {
        assert(dict_holds(dict, attribute.name_object.get(), attribute.value_seen));
        Py_INCREF(attribute.value_seen);
        return attribute.value_seen;
    }
    PyObject* value = compat::required_sys_attribute(dict, attribute.name_object.get());
    bool stays = value && compat::changes_of(dict) == changes && lookup_runs_no_code(dict);
    keep(attribute, stays ? value : nullptr, changes);
    assert(cache_is_consistent(attribute));
    return value;
}

void forget_sys_attributes(Module& module) noexcept {
    for (SysAttribute* attribute : module.sys_attributes) {
        if (!attribute) continue;
        attribute->name_object.forget();
        attribute->value_seen = nullptr;  // strong or borrowed, it was the old life's
        attribute->changes_seen = 0;
    }
    compat::forget_watcher();
    sys_dict_cache.dict.forget();
    sys_dict_cache = SysDictCache{};
}

}  // namespace zv
