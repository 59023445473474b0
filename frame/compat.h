// Every difference between the CPython releases the frame is built against lives here.
//
// A new release (after adding it to tools/supported-pythons, which python.h reads):
// - The private parts of the interpreter used here stop the build past 3.15 with an #error
//   that names them: _PyDict_NewPresized, a code object's co_name and co_stacksize, a dict's
//   _ma_watcher_tag and a tuple's ob_hash. Check each in the new release's headers (its
//   name, type and meaning), then widen its guard.
// - The branches open to every release from 3.14 on (`>= 0x030E0000`) stand on what 3.14 and
//   3.15 do; check that the new one still does it: the recursion guard compares the machine
//   stack with a limit and counts no depth (guard_counts_depth), asked below a frame in steps
//   of probe_step, with the 16 kB past which the interpreter gives up and the 5 kB that
//   stack_for_nested_calls measured for the deepest chain; a tuple caches its hash
//   (tuple_keeps_its_hash, tuple_forget_hash); print passes on a failed lookup of sys.stdout
//   (sys_lookup_errors_pass_on); the dict watchers are 8 ids, tagged in the low bits of the
//   watcher tag (dict_watcher_ids, still_watched); the portable create and exec slots 1 and 2
//   are still taken.
// - From 3.15 (`>= 0x030F0000`): PySys_GetOptionalAttrString tells a failed lookup of a sys
//   attribute from a missing one (required_sys_attribute_slowly).
// - PyUnstable_ functions (code objects, compact ints) may change their signature in any
//   release: the compiler says so.
#pragma once

#include <cstddef>
#include <cstdint>

#include "python.h"

#if PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030E0000
// Present from a micro release of 3.13 (and perhaps 3.12) on; see sys_lookup_errors_pass_on().
extern "C" [[gnu::weak]] PyObject* _PySys_GetRequiredAttr(PyObject* name);
#endif
#if defined(Py_GIL_DISABLED) && PY_VERSION_HEX < 0x030F0000
// The interpreter's own lookup of a sys attribute as a new reference (see
// required_sys_attribute_slowly()), present from 3.13.3 on.
extern "C" [[gnu::weak]] PyObject* _PySys_GetRequiredAttrString(const char* name);
#endif

namespace zv::compat {

// Start-up warns when the running interpreter's major and minor version are others.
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
#if PY_VERSION_HEX >= 0x030D0000 && PY_VERSION_HEX < 0x03100000
    // 3.13 raises a stack size of 0 to 1 (its frame size is already fixed by then);
    // report the 0 the function declares. The code object is never executed.
    if (code) code->co_stacksize = 0;
#elif PY_VERSION_HEX >= 0x03100000
#error "compat.h: check the code object's co_stacksize for this release (see the top of this file)"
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
[[nodiscard]] inline bool list_extend(PyObject* list, PyObject* iterable) noexcept {
#if PY_VERSION_HEX < 0x030D0000
    // Before 3.13, extending an empty list by a list or tuple keeps a reference to it when
    // allocating the items fails; the slice assignment, the same for these, releases it.
    if (PyList_GET_SIZE(list) == 0 && (PyList_CheckExact(iterable) || PyTuple_CheckExact(iterable)))
        return PyList_SetSlice(list, 0, 0, iterable) == 0;
    PyObject* none = _PyList_Extend(reinterpret_cast<PyListObject*>(list), iterable);
    Py_XDECREF(none);
    return none != nullptr;
#else
    return PyList_Extend(list, iterable) == 0;
#endif
}

// Takes the pending exception out of the thread state, and puts it back.
struct PendingException {
#if PY_VERSION_HEX >= 0x030C0000
    PyObject* exception = nullptr;
    void fetch() noexcept { exception = PyErr_GetRaisedException(); }
    void restore() noexcept {
        PyErr_SetRaisedException(exception);
        exception = nullptr;
    }
    void drop() noexcept { Py_CLEAR(exception); }
#else
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    void fetch() noexcept { PyErr_Fetch(&type, &value, &traceback); }
    void restore() noexcept {
        PyErr_Restore(type, value, traceback);
        type = value = traceback = nullptr;
    }
    void drop() noexcept {
        Py_CLEAR(type);
        Py_CLEAR(value);
        Py_CLEAR(traceback);
    }
#endif
};

// The calling thread's state; the interpreter lock is held. (Before 3.13 the public function
// checks that there is one, which costs the same.)
inline PyThreadState* thread_state() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return PyThreadState_GetUnchecked();
#else
    return PyThreadState_Get();
#endif
}

// The thread state where the recursion guard (up to 3.13) or the frame's profile events (up to
// 3.11) need it; null from 3.14, where neither does, without a call to fetch it.
inline PyThreadState* guard_thread_state() noexcept {
#if PY_VERSION_HEX >= 0x030E0000
    return nullptr;
#else
    return thread_state();
#endif
}

// What RecursionError says when a call of a Python object went too deep, as the interpreter's
// own call entries word it.
inline constexpr const char* call_recursion_suffix = " while calling a Python object";

// `Py_EnterRecursiveCall(where)` and `Py_LeaveRecursiveCall()` for the calling thread. Up to
// 3.13 the guard is a count in the thread state, kept here: only a call past the limit goes to
// the interpreter's own function, which raises RecursionError (or lets the call through while
// that error is being made). From 3.14 on the guard compares the machine stack pointer with a
// limit, and the interpreter's own functions do that.
inline int enter_recursive_call(PyThreadState* tstate, const char* where) noexcept {
#if PY_VERSION_HEX >= 0x030E0000
    (void)tstate;
    return Py_EnterRecursiveCall(where);
#else
#if PY_VERSION_HEX >= 0x030C0000
    if (tstate->c_recursion_remaining-- > 0) return 0;
    ++tstate->c_recursion_remaining;
#elif PY_VERSION_HEX >= 0x030B0000
    if (tstate->recursion_remaining-- > 0) return 0;
    ++tstate->recursion_remaining;
#else
    if (++tstate->recursion_depth <= Py_GetRecursionLimit()) return 0;
    --tstate->recursion_depth;
#endif
    return Py_EnterRecursiveCall(where);
#endif
}

inline void leave_recursive_call(PyThreadState* tstate) noexcept {
#if PY_VERSION_HEX >= 0x030E0000
    (void)tstate;
    Py_LeaveRecursiveCall();
#elif PY_VERSION_HEX >= 0x030C0000
    ++tstate->c_recursion_remaining;
#elif PY_VERSION_HEX >= 0x030B0000
    ++tstate->recursion_remaining;
#else
    --tstate->recursion_depth;
#endif
}

#if PY_VERSION_HEX >= 0x030E0000
inline constexpr std::size_t probe_step = 4096;

// The machine stack that `nested` calls under the guard, each inside the previous, take at
// most, with room to spare: measured, the deepest chain of a fast route's stand-in (the
// scan's count of a complex against a large int) takes 5 kB below the body that starts it.
inline constexpr std::size_t stack_for_nested_calls(int nested) noexcept {
    return static_cast<std::size_t>(nested < 3 ? nested : 3) * probe_step;
}

// Whether the guard passes in a frame `depth` bytes below the caller's. Failing raises
// RecursionError, which is cleared: no Python code runs.
[[gnu::noinline]] inline bool guard_passes_below(std::size_t depth) noexcept {
    auto* below = static_cast<volatile char*>(__builtin_alloca(depth));
    below[0] = 0;  // the frame below the allocation is where the guard is asked
    if (Py_EnterRecursiveCall("")) {
        PyErr_Clear();
        return false;
    }
    Py_LeaveRecursiveCall();
    return true;
}

// Whether the guard passes `depth` bytes below here, asked in steps of probe_step, each just
// below a point where it passed: far below its limit the interpreter gives up on the process
// (16 kB, in a release build), and one step below it only raises RecursionError.
inline bool guard_passes_down_to(std::size_t depth) noexcept {
    for (std::size_t below = probe_step; below <= depth; below += probe_step)
        if (!guard_passes_below(below)) return false;
    return true;
}
#endif

// Whether PyList_New may be asked for room. Free-threaded 3.13 takes a list from its free
// list with the array pointer and size of its former life still set, and when the new array
// cannot be allocated it drops that list as it is: the old array is freed a second time and
// mimalloc's free list breaks. A list made empty allocates no array there, and grows through
// list_resize, which never drops the list.
#if defined(Py_GIL_DISABLED) && PY_VERSION_HEX < 0x030E0000
inline constexpr bool list_new_takes_room = false;
#else
inline constexpr bool list_new_takes_room = true;
#endif

// Whether entering the guard changes what the guards after it see. Up to 3.13 it counts the
// depth, which Python code can read and move (sys.setrecursionlimit), so a route enters it
// wherever the route it stands for would. From 3.14 on entering only compares the machine stack
// pointer with the thread's limit: from one frame the answer stays, and a guard that passed
// further down the stack passes here too.
inline constexpr bool guard_counts_depth = PY_VERSION_HEX < 0x030E0000;

// Whether `nested` calls, each inside the previous, would all pass the recursion guard from
// here: a fast route that makes none of the calls of the route it stands for may run only
// then, so that it fails where that route would.
inline bool guard_allows(PyThreadState* tstate, int nested) noexcept {
#if PY_VERSION_HEX >= 0x030E0000
    (void)tstate;
    return guard_passes_down_to(stack_for_nested_calls(nested));
#elif PY_VERSION_HEX >= 0x030C0000
    return tstate->c_recursion_remaining >= nested;
#elif PY_VERSION_HEX >= 0x030B0000
    return tstate->recursion_remaining >= nested;
#else
    return Py_GetRecursionLimit() - tstate->recursion_depth >= nested;
#endif
}

// Before 3.12 a str made through the legacy Unicode interface keeps its text in another form
// until something makes it ready; its length, kind and data are only right once it is.
inline bool str_is_ready(PyObject* text) noexcept {
#if PY_VERSION_HEX < 0x030C0000
    return PyUnicode_IS_READY(text);
#else
    (void)text;
    return true;
#endif
}

// Makes a str ready, as the interpreter does before it reads one; false with the exception
// (MemoryError, or ValueError for a code point out of range).
inline bool make_str_ready(PyObject* text) noexcept {
#if PY_VERSION_HEX < 0x030C0000
    return PyUnicode_READY(text) == 0;
#else
    (void)text;
    return true;
#endif
}

// The value of an exact int of at most one digit (for every release, at least 15 bits),
// stored in `value`; false for larger ints, whose value the caller leaves to the C API.
inline bool small_int_value(PyObject* object, long& value) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    if (!PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(object))) return false;
    value = static_cast<long>(PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(object)));
#else
    Py_ssize_t size = Py_SIZE(object);
    if (size < -1 || size > 1) return false;
    // Size 0 is the value 0, which need not have a digit at all.
    value = size == 0 ? 0 : static_cast<long>(size) * static_cast<long>(reinterpret_cast<PyLongObject*>(object)->ob_digit[0]);
#endif
    return true;
}

// A dict made at the size it will have. CPython has no public form of this; its own builders
// (dict.fromkeys, the dict of a comprehension) use the same function.
inline PyObject* new_dict_presized(Py_ssize_t size) noexcept {
#if PY_VERSION_HEX < 0x03100000
    return _PyDict_NewPresized(size);
#else
#error "compat.h: check _PyDict_NewPresized for this release (see the top of this file)"
#endif
}

// The name a code object carries, borrowed from it: it lives as long as the code object.
inline PyObject* code_name(PyObject* code) noexcept {
#if PY_VERSION_HEX < 0x03100000
    return reinterpret_cast<PyCodeObject*>(code)->co_name;
#else
#error "compat.h: check the code object's co_name for this release (see the top of this file)"
#endif
}

// Whether allocating an object the cyclic collector tracks (a dict, a list, an iterator) may run
// a collection on the spot, and with it finalizers and gc.callbacks: up to 3.11. From 3.12 the
// allocation only asks for one, which runs at the interpreter's next check between bytecodes.
inline constexpr bool collector_runs_at_allocation = PY_VERSION_HEX < 0x030C0000;

// Whether a tuple keeps its hash once computed (from 3.14): hashing one leaves that behind.
inline constexpr bool tuple_keeps_its_hash = PY_VERSION_HEX >= 0x030E0000;

// `dict[key] = value` for a key whose hash is known already (borrows everything); false with an
// exception.
[[nodiscard]] inline bool dict_set_with_hash(PyObject* dict, PyObject* key, PyObject* value, Py_hash_t hash) noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    (void)hash;  // no longer offered by the interface
    return PyDict_SetItem(dict, key, value) == 0;
#else
    return _PyDict_SetItem_KnownHash(dict, key, value, hash) == 0;
#endif
}

// Profilers (`sys.setprofile`, cProfile) learn of a call of a builtin function through
// `c_call`, `c_return` and `c_exception` events. From 3.12 on the interpreter reports them for
// every subtype of the builtin function type it calls; before, only for that exact type, so
// the frame reports them itself.
#if PY_VERSION_HEX >= 0x030C0000
inline bool profiler_active(PyThreadState*) noexcept { return false; }
inline int report_profile_event(PyThreadState*, PyFrameObject*, int, PyObject*) noexcept { return 0; }
#else

// Whether a profile function waits for events: none while the profile function itself runs.
inline bool profiler_active(PyThreadState* tstate) noexcept {
    return tstate->c_profilefunc != nullptr && tstate->cframe->use_tracing;
}

// Calls the profile function as the interpreter does for a builtin call: not while it runs
// already, and with profiling and tracing off meanwhile. -1 when the profile function failed.
inline int report_profile_event(PyThreadState* tstate, PyFrameObject* frame, int what, PyObject* arg) noexcept {
    if (tstate->tracing || !tstate->c_profilefunc) return 0;
#if PY_VERSION_HEX >= 0x030B0000
    int previous_what = tstate->tracing_what;
    tstate->tracing_what = what;
    PyThreadState_EnterTracing(tstate);
    int result = tstate->c_profilefunc(tstate->c_profileobj, frame, what, arg);
    PyThreadState_LeaveTracing(tstate);
    tstate->tracing_what = previous_what;
#else
    ++tstate->tracing;
    tstate->cframe->use_tracing = 0;
    int result = tstate->c_profilefunc(tstate->c_profileobj, frame, what, arg);
    tstate->cframe->use_tracing = tstate->c_tracefunc != nullptr || tstate->c_profilefunc != nullptr;
    --tstate->tracing;
#endif
    return result;
}
#endif

// The dict of a type the frame made ready (new reference).
inline PyObject* type_dict(PyTypeObject* type) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    return PyType_GetDict(type);
#else
    Py_XINCREF(type->tp_dict);
    return type->tp_dict;
#endif
}

// Whether the interpreter's builtins pass on the exception of a failed lookup of a sys
// attribute (a key of the sys dict that compares itself in Python and raises): from 3.14 on,
// and in the later micro releases of 3.13 (3.13.3 on) and perhaps 3.12 that took the change
// in; before, they take a failed lookup for a missing attribute. The change brought the
// interpreter's own _PySys_GetRequiredAttr, which print then uses, so whether the running
// interpreter exports it (a weak reference, resolved when the module is loaded; its micro
// release need not be that of the headers) tells. It is never called.
inline bool sys_lookup_errors_pass_on() noexcept {
#if PY_VERSION_HEX >= 0x030E0000
    return true;
#elif PY_VERSION_HEX >= 0x030C0000
    return &::_PySys_GetRequiredAttr != nullptr;
#else
    return false;
#endif
}

// `name` in the interpreter's sys dict, as the interpreter's builtins require their sys
// attributes (print its sys.stdout): a new reference, or null with the exception they raise.
// Missing, it is RuntimeError "lost sys.<name>"; a lookup that fails counts as missing, or
// passes its exception on (sys_lookup_errors_pass_on).
inline PyObject* required_sys_attribute(PyObject* sys_dict, PyObject* name) noexcept {
#ifdef Py_GIL_DISABLED
    // The reference is taken inside the lookup: a value only borrowed could be freed by a
    // thread that rebinds the attribute before this one holds it.
    PyObject* value = nullptr;
    if (PyDict_GetItemRef(sys_dict, name, &value) > 0) return value;
#else
    PyObject* value = PyDict_GetItemWithError(sys_dict, name);  // borrowed
    if (value) {
        Py_INCREF(value);
        return value;
    }
#endif
    if (PyErr_Occurred()) {
        if (sys_lookup_errors_pass_on()) return nullptr;
        PyErr_Clear();
    }
    PyErr_Format(PyExc_RuntimeError, "lost sys.%U", name);
    return nullptr;
}

// The same, by the interpreter's own lookup, for when its sys dict could not be found. Up to
// 3.14 that lookup cannot tell a failure from a missing name.
inline PyObject* required_sys_attribute_slowly(const char* name) noexcept {
    PyObject* value = nullptr;
#if PY_VERSION_HEX >= 0x030F0000
    int found = PySys_GetOptionalAttrString(name, &value);
    if (found < 0) return nullptr;
#else
#ifdef Py_GIL_DISABLED
    // Without the GIL a value only borrowed could be freed by a thread that rebinds the
    // attribute before this one holds it: the interpreter's own lookup, which takes the
    // reference inside, where the running interpreter has it (print's own, from 3.13.3).
    if (&::_PySys_GetRequiredAttrString) return ::_PySys_GetRequiredAttrString(name);
#endif
    value = PySys_GetObject(name);  // borrowed
    Py_XINCREF(value);
#endif
    if (!value) PyErr_Format(PyExc_RuntimeError, "lost sys.%s", name);
    return value;
}

// Following the changes of the sys dict, to know that a value read from it is still there.
// Up to 3.11 the dict's own version tag, which every change renews, tells: changes_of() is that
// tag. From 3.12 on, where the tag is deprecated, a dict watcher counts the changes. The
// interpreter tells a dict's watchers of a change before it makes it, one after the other in
// the order of their ids, lowest first; so the one watcher whose count is sure to move only
// once nothing else can run before the change is the one with the last id there is. The frame
// takes that one or none (watchers of other code, with lower ids, may read the dict as it still
// is, and a read there is counted as before the change). Its listener, called at each change,
// lets go of what was read from the dict before.
#if PY_VERSION_HEX >= 0x030C0000
inline constexpr bool dict_changes_are_told = true;
inline constexpr int dict_watcher_ids = 8;  // the interpreter's dict watcher ids, 0 to 7
inline std::uint64_t watched_dict_changes = 0;
// The listener learns whether the change leaves a dict whose keys are all exact strs with
// exact str keys alone (a value replaced or deleted, the dict cleared, an exact str key added).
inline void (*dict_change_listener)(bool keeps_exact_str_keys) noexcept = nullptr;

// Without the GIL, watchers run on many threads at once: the count moves atomically there.
inline int count_watched_dict_change(PyDict_WatchEvent event, PyObject*, PyObject* key, PyObject*) noexcept {
#ifdef Py_GIL_DISABLED
    __atomic_fetch_add(&watched_dict_changes, 1, __ATOMIC_SEQ_CST);
#else
    ++watched_dict_changes;
#endif
    bool keeps_exact_str_keys = event == PyDict_EVENT_MODIFIED || event == PyDict_EVENT_DELETED ||
                                event == PyDict_EVENT_CLEARED || (event == PyDict_EVENT_ADDED && PyUnicode_CheckExact(key));
    if (dict_change_listener) dict_change_listener(keeps_exact_str_keys);
    return 0;
}

// Watches `dict` with the last watcher id there is, calling `listener` at each change: the
// id, or -1 when another watcher holds it (or the dict could not be watched).
inline int watch_changes(PyObject* dict, void (*listener)(bool) noexcept) noexcept {
    int taken[dict_watcher_ids];
    int count = 0;
    int last = -1;
    while (count < dict_watcher_ids) {
        int watcher = PyDict_AddWatcher(count_watched_dict_change);
        if (watcher < 0) {
            PyErr_Clear();  // every id is taken
            break;
        }
        taken[count++] = watcher;  // the lowest id free: they come in rising order
        if (watcher == dict_watcher_ids - 1) {
            last = watcher;
            break;
        }
    }
    if (last >= 0 && PyDict_Watch(last, dict) < 0) {
        PyErr_Clear();
        last = -1;
    }
    for (int i = 0; i < count; ++i)
        if (taken[i] != last && PyDict_ClearWatcher(taken[i]) < 0) PyErr_Clear();
    if (last >= 0) dict_change_listener = listener;
    return last;
}

inline void stop_watching(int watcher) noexcept {
    if (watcher >= 0 && PyDict_ClearWatcher(watcher) < 0) PyErr_Clear();
    dict_change_listener = nullptr;
}

// Forgets the watcher without a call into the interpreter, whose watchers are gone with it.
inline void forget_watcher() noexcept { dict_change_listener = nullptr; }

// Whether `dict` is still watched by `watcher`: other code can unwatch the dict
// (PyDict_Unwatch with that id), which bits 0 to 7 of its watcher tag, the ids of its watchers,
// tell; or clear the watcher (PyDict_ClearWatcher), after which PyDict_Watch refuses the id
// (where the bit is set, watching again changes nothing). A watcher that other code then adds
// under the same id goes unseen.
inline bool still_watched(PyObject* dict, int watcher) noexcept {
    auto* object = reinterpret_cast<PyDictObject*>(dict);
#if PY_VERSION_HEX >= 0x03100000
#error "compat.h: check the dict's _ma_watcher_tag for this release (see the top of this file)"
#elif PY_VERSION_HEX >= 0x030E0000
    std::uint64_t tag = object->_ma_watcher_tag;
#else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    std::uint64_t tag = object->ma_version_tag;  // its low bits, not the deprecated version
#pragma GCC diagnostic pop
#endif
    if (!((tag >> watcher) & 1)) return false;
    if (PyDict_Watch(watcher, dict) == 0) return true;
    PyErr_Clear();
    return false;
}

inline std::uint64_t changes_of(PyObject*) noexcept {
#ifdef Py_GIL_DISABLED
    return __atomic_load_n(&watched_dict_changes, __ATOMIC_SEQ_CST);
#else
    return watched_dict_changes;
#endif
}
#else
inline constexpr bool dict_changes_are_told = false;

inline int watch_changes(PyObject*, void (*)(bool) noexcept) noexcept { return 0; }
inline void stop_watching(int) noexcept {}
inline void forget_watcher() noexcept {}
inline bool still_watched(PyObject*, int) noexcept { return true; }

inline std::uint64_t changes_of(PyObject* dict) noexcept { return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag; }
#endif

// Up to 3.11, a dict's version tag, which every change of any dict renews (never 0): a dict
// whose tag is one read from it before has not changed since. From 3.12 on, where the tag is
// deprecated and then gone, 0: unknown.
inline std::uint64_t dict_version_tag(PyObject* dict) noexcept {
#if PY_VERSION_HEX < 0x030C0000
    return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
#else
    (void)dict;
    return 0;
#endif
}

// From 3.14 a tuple caches its hash once it is taken: a tuple the frame fills anew forgets it,
// or whoever hashes it next gets the hash of what it held before.
inline void tuple_forget_hash(PyObject* tuple) noexcept {
#if PY_VERSION_HEX >= 0x03100000
#error "compat.h: check the tuple's ob_hash for this release (see the top of this file)"
#elif PY_VERSION_HEX >= 0x030E0000
    reinterpret_cast<PyTupleObject*>(tuple)->ob_hash = -1;
#else
    (void)tuple;
#endif
}

// The numbers of the create and exec slots that every supported release knows: 3.15 numbers
// them anew (84 and 85) and still takes these, which earlier releases use.
inline constexpr int portable_create_slot = 1;
inline constexpr int portable_exec_slot = 2;

// The module-definition slot that tells the interpreter the module cannot be loaded into more
// than one interpreter, where the interpreter knows that slot (3.12 on); {0, nullptr} before.
inline constexpr PyModuleDef_Slot single_interpreter_slot = {
#ifdef Py_mod_multiple_interpreters
    Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED
#else
    0, nullptr
#endif
};

// The module-definition slot that declares the module safe to run without the GIL, where the
// interpreter knows that slot (3.13 on; a build with the GIL ignores it); {0, nullptr} before.
// Not constexpr: the slot's value is an address made from an integer.
inline const PyModuleDef_Slot gil_slot = {
#ifdef Py_mod_gil
    Py_mod_gil, Py_MOD_GIL_NOT_USED
#else
    0, nullptr
#endif
};

// `dict.setdefault(key, value)` in one step, also without the interpreter lock: a new reference
// to what the dict holds under `key` afterwards (`value`, unless it held something already), or
// null with an exception. With the lock, a lookup and an insertion with nothing between them
// are that step (neither runs Python code or a collection for a str key), and stay clear of
// 3.13.0's setdefault, which reports success when growing the table fails.
inline PyObject* dict_set_default(PyObject* dict, PyObject* key, PyObject* value) noexcept {
#ifdef Py_GIL_DISABLED
    PyObject* held = nullptr;
    return PyDict_SetDefaultRef(dict, key, value, &held) < 0 ? nullptr : held;
#else
    PyObject* held = PyDict_GetItemWithError(dict, key);  // borrowed
    if (!held) {
        if (PyErr_Occurred() || PyDict_SetItem(dict, key, value) < 0) return nullptr;
        held = value;
    }
    Py_INCREF(held);
    return held;
#endif
}

// PyImport_AddModuleObject as a new reference: sys.modules[name], or a new module put there
// when what it holds is not a module. Without the interpreter lock two threads may both find
// none and each put its own there, one replacing the other while the first is in use: there
// the new module goes in only where the entry is still missing, in one step, and both take
// the one that went in.
inline PyObject* add_module(PyObject* name) noexcept {
#ifdef Py_GIL_DISABLED
    PyObject* fresh = PyModule_NewObject(name);
    if (!fresh) return nullptr;
    PyObject* held = dict_set_default(PyImport_GetModuleDict(), name, fresh);
    Py_DECREF(fresh);
    if (!held || PyModule_Check(held)) return held;
    Py_DECREF(held);
    const char* text = PyUnicode_AsUTF8(name);
    return text ? PyImport_AddModuleRef(text) : nullptr;
#else
    PyObject* module = PyImport_AddModuleObject(name);  // borrowed
    Py_XINCREF(module);
    return module;
#endif
}

// Marks a new object that no other thread has seen for deferred reference counting, on a
// free-threaded build, as the interpreter marks the functions of a module it makes
// (PyModule_AddFunctions): references from the interpreter's own stack then write no count
// into it, and on 3.13, once a second thread starts, the interpreter makes every object so
// marked immortal. Without either, every thread calling a module function would write its
// count by turns. 3.13 has no interface for it: its own internal function sets these fields
// (the bit of deferred counting in the collector's bits, one local reference the collector
// accounts for, and a shared count queued so that it is never merged). Nothing with the GIL.
inline void defer_reference_counting(PyObject* object) noexcept {
#if defined(Py_GIL_DISABLED) && PY_VERSION_HEX >= 0x030E0000
    (void)PyUnstable_Object_EnableDeferredRefcount(object);
#elif defined(Py_GIL_DISABLED)
    constexpr std::uint8_t deferred_bit = 64;  // _PyGC_BITS_DEFERRED of 3.13
    if (_Py_IsImmortal(object) || object->ob_ref_shared != 0 || (object->ob_gc_bits & deferred_bit)) return;
    object->ob_gc_bits |= deferred_bit;
    object->ob_ref_local += 1;
    object->ob_ref_shared = _Py_REF_QUEUED;
#else
    (void)object;
#endif
}

// Whether the interpreter runs without the interpreter lock (a free-threaded build, its GIL
// disabled at build time): then shared state the GIL guarded needs its own guard.
inline constexpr bool free_threaded =
#ifdef Py_GIL_DISABLED
    true;
#else
    false;
#endif

// Whether the interpreter that loaded this deliverable lays out an object's header as this
// build does. A build for interpreters with a GIL and a free-threaded one differ there, the
// type's place in the header above all, so a build of one kind must refuse the other before
// the interpreter reads its module definition. Asked where both kinds know the answer: the
// type of `type` is `type` itself, at the place this build's header keeps it. Nothing is
// called and nothing allocated, so the answer holds while allocations fail too.
inline bool interpreter_lays_out_objects_as_built() noexcept {
    return reinterpret_cast<PyObject*>(&PyType_Type)->ob_type == &PyType_Type;
}

// A word of the frame's own that threads may read and write at once, each write storing what
// any other would (a cache filled once): read and written whole, by relaxed atomics, without
// the GIL; plainly with it, where the GIL orders every access.
template <class T>
inline T load_shared(const T& word) noexcept {
#ifdef Py_GIL_DISABLED
    return __atomic_load_n(&word, __ATOMIC_RELAXED);
#else
    return word;
#endif
}

template <class T>
inline void store_shared(T& word, T value) noexcept {
#ifdef Py_GIL_DISABLED
    __atomic_store_n(&word, value, __ATOMIC_RELAXED);
#else
    word = value;
#endif
}

// `list[index]` as a new reference for an index that may have left the list: null, with no
// exception, when `index` is not below the list's current length. Without the GIL the item
// is taken by the interpreter's own reader, which holds it before another thread replacing
// it could free it; with the GIL, reading the slot and taking the reference are one step.
inline PyObject* list_item_or_null(PyObject* list, Py_ssize_t index) noexcept {
#ifdef Py_GIL_DISABLED
    if (index >= PyList_GET_SIZE(list)) return nullptr;
    PyObject* item = PyList_GetItemRef(list, index);
    if (!item) PyErr_Clear();  // IndexError: the list shrank meanwhile
    return item;
#else
    if (index >= PyList_GET_SIZE(list)) return nullptr;
    PyObject* item = PyList_GET_ITEM(list, index);
    Py_INCREF(item);
    return item;
#endif
}

// Holds the per-object lock of `object` for the scope (`Py_BEGIN_CRITICAL_SECTION`), on a
// free-threaded build; with the GIL, that lock is what serialises every object already, and
// this is nothing. Like the interpreter's own critical sections, it is released while the
// thread waits for another lock or detaches, so code under it may call into Python.
class CriticalSection {
public:
#ifdef Py_GIL_DISABLED
    explicit CriticalSection(PyObject* object) noexcept { PyCriticalSection_Begin(&section_, object); }
    ~CriticalSection() { PyCriticalSection_End(&section_); }
#else
    explicit CriticalSection(PyObject*) noexcept {}
#endif
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

private:
#ifdef Py_GIL_DISABLED
    PyCriticalSection section_;
#endif
};

// A lock for state of the frame's own that no Python object owns, on a free-threaded build
// (PyMutex, which every free-threaded release has); nothing with the GIL. Not reentrant: only
// plain C code, which cannot come back to it, runs while it is held.
class Mutex {
public:
#ifdef Py_GIL_DISABLED
    void lock() noexcept { PyMutex_Lock(&mutex_); }
    void unlock() noexcept { PyMutex_Unlock(&mutex_); }
#else
    void lock() noexcept {}
    void unlock() noexcept {}
#endif

private:
#ifdef Py_GIL_DISABLED
    PyMutex mutex_{};
#endif
};

// Holds a Mutex for the scope.
class MutexHold {
public:
    explicit MutexHold(Mutex& mutex) noexcept : mutex_(mutex) { mutex_.lock(); }
    ~MutexHold() { mutex_.unlock(); }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

private:
    Mutex& mutex_;
};

}  // namespace zv::compat
