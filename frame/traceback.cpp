// Traceback entries, with the per-module cache of the code objects they are made from.
#include "traceback.h"

#include <cassert>
#include <cstring>

#include "compat.h"
#include "state.h"

namespace zv {
namespace {

// A code object for each (line, traceback name) that has failed, so that a location that
// fails again only makes a frame. Sorted by line, then by name; grows in steps of 64.
struct CodeCacheEntry {
    int code_line;
    const char* name;       // the code object's name, in its own UTF-8 form
    PyObject* code_object;  // owned by the cache, never released
};

struct CodeCache {
    int count = 0;
    int max_count = 0;
    CodeCacheEntry* entries = nullptr;
};

constexpr int cache_step = 64;
CodeCache code_cache;
// Without the GIL, threads that fail at the same time share the cache. The lock is held only
// around the search and the insertion, which run no Python code: making a code object may
// (a collection runs finalizers), and one of those may fail here again on the same thread.
compat::Mutex code_cache_lock;
// Held while a code object is made: the interpreter's interning of its name (3.13) races with
// another thread interning an equal str at once, so the frame makes one at a time. It locks
// only without the GIL (3.13 on), where making one runs no collection, and so no Python code
// that could fail here again (but for a code watcher that calls Python code).
compat::Mutex code_making_lock;

int compare_key(const CodeCacheEntry& entry, int line, const char* name) noexcept {
    if (entry.code_line != line) return entry.code_line < line ? -1 : 1;
    return std::strcmp(entry.name, name);
}

#ifndef NDEBUG
bool code_cache_held = false;  // by a CacheHold, which checks that no two overlap
#endif

// Debug builds: the cache's invariants. Its size is a multiple of the step, its entries are in
// strictly increasing key order (so that bisection finds each, and no key twice), each keyed
// by a line (never 0) and by the text of the name its own code object carries, which the cache
// owns a reference to.
void assert_cache_sound() noexcept {
#ifndef NDEBUG
    const CodeCache& cache = code_cache;
    assert(0 <= cache.count && cache.count <= cache.max_count && cache.max_count % cache_step == 0);
    assert((cache.entries != nullptr) == (cache.max_count > 0));
    for (int i = 0; i < cache.count; ++i) {
        const CodeCacheEntry& entry = cache.entries[i];
        assert(entry.code_line != 0 && entry.name && entry.code_object && Py_REFCNT(entry.code_object) > 0);
        assert(PyCode_Check(entry.code_object));
        assert(PyUnicode_AsUTF8(compat::code_name(entry.code_object)) == entry.name);
        assert(i == 0 || compare_key(cache.entries[i - 1], entry.code_line, entry.name) < 0);
    }
#endif
}

// Holds the cache's lock for the scope; in debug builds, checks that the cache is sound when
// taken and when let go of, and that the lock is taken by one holder at a time (it is not
// reentrant: nothing that runs while it is held comes back here).
class CacheHold {
public:
    CacheHold() noexcept : hold_(code_cache_lock) {
#ifndef NDEBUG
        assert(!code_cache_held);
        code_cache_held = true;
#endif
        assert_cache_sound();
    }
    ~CacheHold() {
        assert_cache_sound();
#ifndef NDEBUG
        code_cache_held = false;
#endif
    }
    CacheHold(const CacheHold&) = delete;
    CacheHold& operator=(const CacheHold&) = delete;

private:
    compat::MutexHold hold_;
};

// The index of the entry with this key, or of the place where it belongs.
int find_slot(int line, const char* name, bool& found) noexcept {
#ifndef NDEBUG
    assert(code_cache_held);
#endif
    int low = 0, high = code_cache.count;
    while (low < high) {
        int middle = low + (high - low) / 2;
        int order = compare_key(code_cache.entries[middle], line, name);
        if (order == 0) {
            found = true;
            return middle;
        }
        if (order < 0) low = middle + 1;
        else high = middle;
    }
    found = false;
    return low;
}

// The cached code object for (line, name), borrowed, or null.
PyObject* cached_code(int line, const char* name) noexcept {
    CacheHold hold;
    bool found = false;
    int index = find_slot(line, name, found);
    return found ? code_cache.entries[index].code_object : nullptr;
}

// Stores `code` under (line, name) and returns it, borrowed; or the entry that another
// thread, or a finalizer run while `code` was made, stored first. A failed allocation leaves
// the cache as it was.
PyObject* cache_insert(int line, const char* name, PyObject* code) noexcept {
    CacheHold hold;
    bool found = false;
    int index = find_slot(line, name, found);
    if (found) return code_cache.entries[index].code_object;
    if (code_cache.count == code_cache.max_count) {
        int grown = code_cache.max_count + cache_step;
        auto* entries = static_cast<CodeCacheEntry*>(
            PyMem_Realloc(code_cache.entries, sizeof(CodeCacheEntry) * static_cast<std::size_t>(grown)));
        if (!entries) return code;
        code_cache.entries = entries;
        code_cache.max_count = grown;
    }
    std::memmove(code_cache.entries + index + 1, code_cache.entries + index,
                 sizeof(CodeCacheEntry) * static_cast<std::size_t>(code_cache.count - index));
    Py_INCREF(code);
    code_cache.entries[index] = {line, name, code};
    ++code_cache.count;
    return code;
}

// A new reference to the code object for (line, name), or null with an exception set.
PyObject* code_for(int line, const char* name) noexcept {
    PyObject* code = cached_code(line, name);
    if (code) {
        Py_INCREF(code);  // the cache's reference keeps it alive meanwhile
        return code;
    }
    compat::MutexHold making(code_making_lock);
    if constexpr (compat::free_threaded) {
        if ((code = cached_code(line, name))) {  // made by another thread meanwhile
            Py_INCREF(code);
            return code;
        }
    }
    Ref made = Ref::steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty(state.traceback_path, name, line)));
    if (!made) return nullptr;
    // The key's text lives as long as the code object, which the cache keeps if it takes it.
    const char* own_name = PyUnicode_AsUTF8(compat::code_name(made.get()));
    if (!own_name) return nullptr;
    code = cache_insert(line, own_name, made.get());
    Py_INCREF(code);
    return code;
}

// After a failure to make the entry: its error replaces the pending exception.
void drop_unless_nothing_replaced_it(compat::PendingException& pending) noexcept {
    if (PyErr_Occurred()) pending.drop();
    else pending.restore();
}

}  // namespace

void add_traceback_named(const char* traceback_name, int line) noexcept {
    // The exception is set aside while the code object and the frame are made: the frame looks
    // up the module's builtins, which must not see an exception pending. When either cannot be
    // made (memory ran out), that error is what remains pending and no entry is added.
    assert(PyErr_Occurred() && state.dict && state.traceback_path[0] && line != 0);
    compat::PendingException pending;
    pending.fetch();
    Ref code = Ref::steal(code_for(line, traceback_name));
    if (!code) {
        drop_unless_nothing_replaced_it(pending);
        return;
    }
    auto* frame = PyFrame_New(PyThreadState_Get(), reinterpret_cast<PyCodeObject*>(code.get()),
                              state.dict.get(), nullptr);
    if (!frame) {
        drop_unless_nothing_replaced_it(pending);
        return;
    }
    compat::set_frame_line(frame, line);
    pending.restore();
    PyTraceBack_Here(frame);
    Py_DECREF(frame);
}

void add_traceback(const char* what, int line) noexcept {
    char name[256];
    PyOS_snprintf(name, sizeof name, "%s.%s", state.decl->dotted_name, what);
    add_traceback_named(name, line);
}

void forget_code_cache() noexcept {
    // The entries array came from the ended life's allocator too: it is dropped, not freed.
    code_cache = CodeCache{};
}

}  // namespace zv
