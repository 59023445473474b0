// Route: the scan of elemcount, done by hash.
//
// Stands for lines 2 to 6 of elemcount (`l not in vis`, `vis.append(l)`, `ls.count(v)`), on
// every release. Taken for an exact list or tuple, for the elements that are pure (below), as
// long as the recursion guard leaves the headroom of the scan's nested comparisons
// (pure_scalar_scan_depth); an exact str is counted by code point (CharacterTally). Pure
// elements run no Python code, and their `==` is an equivalence that agrees with their hash
// (NaN, equal only to itself, is found through identity first, as list containment finds it),
// so a hash table finds exactly the elements that a scan comparing with `==` would find,
// without the comparisons. From the first element that is not pure on, every comparison that
// reaches such an element runs as the scan runs it, in its order (list/count.cpp).
//
// The rule of every route: it holds a strong reference to every object it reads past a point
// where Python code or the cyclic collector can run; it checks every cached decision again
// after such a point, or decides per element; it writes into no object it has handed out; and
// its opening lists those points and what it reads again after each.
//
// Where Python code can run, and what the scan reads again after it (list/count.cpp, Scan):
// - a comparison that reaches an element that is not pure (its `__eq__`, and whatever that
//   calls), in the walk and in the counts of a tuple: the list's length and item are read
//   afresh for the next element, through the walk, which holds the element it gives; the
//   tally, `vis` and the others of a tuple hold their own references (a tuple holds its
//   items). Such code may change a class or an element's `__class__`, which makes an element
//   counted by identity compare otherwise: a pure element that holds one is fragile, and from
//   the first point where Python code can run while a fragile element is counted, no decision
//   is taken from the tally again: every element is compared as the scan compares it, and the
//   counts are `ls.count` as written, stored under the hash the dict takes itself;
// - the iterator of any other collection: the same, as at every fetch;
// - the collector, where an allocation of a tracked object runs it (up to 3.11): the result
//   dict is then made before anything of the collection is read, so that no allocation of the
//   walk of an exact list or tuple can run it (the tally and its buffers take untracked memory
//   from PyMem_Malloc); the walk reads the list again after the dict takes over the counting
//   all the same. From 3.12 an allocation only asks for a collection, which then runs with the
//   next Python code, at one of the points above;
// - `ls.count` and the dict's hashing at line 6 come last, once for each key, as written;
// - on a free-threaded build, another thread at any moment: the scan of a list's leading pure
//   scalars, which borrows them, holds the list's own lock, which every change of the list
//   takes; everything after it reads the list through the walk, which holds what it gives.
// A frozenset is never pure, as its hash once taken stays with it; from 3.14 the same goes for
// a tuple that holds a fragile element.
#pragma once

#include <cstdint>
#include <cstring>

#include "../compat.h"
#include "../ref.h"

namespace zv {

// How deep pure tuples may nest inside an element for it to count as pure.
inline constexpr int max_pure_depth = 8;

// Whether `object`'s `==` and hash are pure (see above): an exact int, bool, float, complex,
// ready str or None; an object whose type keeps object's own equality and hash (identity);
// or an exact tuple of such elements. `depth` is then how many such tuples nest in it (0 for a
// scalar), and `fragile` whether it is or holds an object compared by identity, which Python
// code can make compare otherwise (by changing its class, or its `__class__`). A str that is
// not ready yet is left to the scan, which readies it where the interpreter would (and may fail
// there).
bool is_pure(PyObject* object, int& depth, bool& fragile) noexcept;

// Whether an allocation of a tracked object can run the cyclic collector on the spot.
inline constexpr bool collector_runs_at_allocation = compat::collector_runs_at_allocation;

inline bool is_pure_scalar(PyObject* object) noexcept {
    PyTypeObject* type = Py_TYPE(object);
    return type == &PyLong_Type || (type == &PyUnicode_Type && compat::str_is_ready(object)) ||
           type == &PyFloat_Type || type == &PyBool_Type || object == Py_None || type == &PyComplex_Type;
}

// The deepest chain of nested calls under the interpreter's recursion guard that the scan makes
// for pure scalars: the call of `ls.count` (1), its comparison (2), in which complex == int
// compares as float == int (3), which for a large int compares two ints (4). Each pure tuple
// nesting adds one. Closer to the recursion limit the scan runs as written, so that it fails
// where it would.
inline constexpr int pure_scalar_scan_depth = 4;

// The value of an exact int of at most one digit (at least 15 bits on every release); false for
// larger ints.
inline bool small_int_value(PyObject* object, long& value) noexcept { return compat::small_int_value(object, value); }

// hash(object) for a pure element, which cannot fail: no pure hash allocates.
inline Py_hash_t pure_hash(PyObject* object) noexcept {
    long value;
    // A small int is its own hash, but for -1 (the C API's error value).
    if (Py_TYPE(object) == &PyLong_Type && compat::small_int_value(object, value)) return value == -1 ? -2 : value;
    return PyObject_Hash(object);
}

// `a == b` for two pure elements of equal hash: 1, 0, or -1 with an exception (only MemoryError
// or RecursionError, which the callers' guard checks keep from happening).
inline int pure_equal(PyObject* a, PyObject* b) noexcept {
    if (a == b) return 1;
    PyTypeObject* type_a = Py_TYPE(a);
    PyTypeObject* type_b = Py_TYPE(b);
    if (type_a == &PyLong_Type && type_b == &PyLong_Type) {
        long value_a, value_b;
        if (compat::small_int_value(a, value_a) && compat::small_int_value(b, value_b)) return value_a == value_b;
    } else if (type_a == &PyUnicode_Type || type_b == &PyUnicode_Type) {
        if (type_a != type_b) return 0;
        Py_ssize_t length = PyUnicode_GET_LENGTH(a);
        int kind = PyUnicode_KIND(a);
        return length == PyUnicode_GET_LENGTH(b) && kind == PyUnicode_KIND(b) &&
               std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), static_cast<std::size_t>(length) * kind) == 0;
    } else if (type_a == &PyFloat_Type && type_b == &PyFloat_Type) {
        return PyFloat_AS_DOUBLE(a) == PyFloat_AS_DOUBLE(b);
    }
    return PyObject_RichCompareBool(a, b, Py_EQ);
}

// The classes of equal pure elements seen so far, in the order of their first element: the
// element (a reference of its own), its hash and a count. The index holds positions into the
// entries, as a dict's does. Small tables live inline, larger ones in the interpreter's
// allocator; the entries in chunks, so that the result can take them over chunk by chunk.
class Tally {
    struct Entry {
        PyObject* key;
        Py_hash_t hash;
        Py_ssize_t count;
    };

public:
    static constexpr Py_ssize_t not_found = -1;
    static constexpr Py_ssize_t failed = -2;  // an exception is set

    Tally() noexcept = default;
    Tally(const Tally&) = delete;
    Tally& operator=(const Tally&) = delete;
    ~Tally() { clear(); }

    // The class of `item` (whose hash is `hash`), or not_found, or failed.
    Py_ssize_t find(PyObject* item, Py_hash_t hash) noexcept {
        std::size_t perturb = static_cast<std::size_t>(hash);
        // Probed as the interpreter's dicts probe: the low bits first, so that runs of small
        // ints land in neighbouring slots, then the higher bits of the hash mixed in.
        for (std::size_t position = perturb & mask_;; position = next(position, perturb) & mask_) {
            std::int32_t index = index_[position];
            if (index < 0) {
                free_position_ = position;
                return not_found;
            }
            const Entry& found = entry(index);
            if (found.key == item) return index;
            if (found.hash != hash) continue;
            int equal = pure_equal(found.key, item);
            if (equal) return equal < 0 ? failed : index;
        }
    }

    // Records `key` as a new class with `count`, right after find() gave not_found for it; its
    // position, or failed with MemoryError.
    Py_ssize_t add(PyObject* key, Py_hash_t hash, Py_ssize_t count) noexcept {
        if (size_ == capacity_ && !grow_entries()) return failed;
        Py_INCREF(key);
        entry(size_) = {key, hash, count};
        index_[free_position_] = static_cast<std::int32_t>(size_);
        ++size_;
        if (3 * static_cast<std::size_t>(size_) > 2 * (mask_ + 1) && !grow_index()) return failed;  // at most 2/3 full
        return size_ - 1;
    }

    // Exact ints of a value in [-5, 256] (the ints the interpreter keeps one object of) are
    // counted by value, without hash or probe, once remember_small() has noted their class:
    // count_small() gives false until then. flush_small() adds those counts to the classes.
    static bool is_small(long value) noexcept { return value >= -5 && value <= 256; }
    bool count_small(long value) noexcept {
        std::size_t slot = static_cast<std::size_t>(value + 5);
        if (!(small_known_[slot / 64] >> (slot % 64) & 1)) return false;
        ++small_[slot].count;
        return true;
    }
    void remember_small(long value, Py_ssize_t index) noexcept {
        std::size_t slot = static_cast<std::size_t>(value + 5);
        small_known_[slot / 64] |= std::uint64_t(1) << (slot % 64);
        small_[slot] = {index, 0};
        small_order_[small_remembered_++] = static_cast<std::int16_t>(slot);
    }
    void flush_small() noexcept {
        for (int i = 0; i < small_remembered_; ++i) {
            SmallInt& small = small_[small_order_[i]];
            entry(small.index).count += small.count;
            small.count = 0;
        }
    }

    Py_ssize_t size() const noexcept { return size_; }
    PyObject* key_at(Py_ssize_t i) const noexcept { return entry(i).key; }
    Py_hash_t hash_at(Py_ssize_t i) const noexcept { return entry(i).hash; }
    Py_ssize_t& count_at(Py_ssize_t i) noexcept { return entry(i).count; }

    // Hands every class over to `each(key, hash, count)`, in order, and lets go of the tally as
    // it goes: the index first, then each chunk of entries once its keys are handed over. The
    // key is borrowed; the tally keeps its reference until the chunk goes. False as soon as
    // `each` is; the tally is empty afterwards either way.
    template <class Each>
    bool hand_over(Each&& each) noexcept {
        free_index();
        index_ = inline_index_;
        mask_ = inline_index_size - 1;
        bool handed_all = true;
        for (Py_ssize_t i = 0; i < size_ && handed_all; ++i) {
            const Entry& handed = entry(i);
            handed_all = each(handed.key, handed.hash, handed.count);
            if (((i + 1) & chunk_mask) == 0 || i + 1 == size_) release_through(i);
        }
        clear();
        return handed_all;
    }

private:
    static constexpr int chunk_shift = 12;  // 4,096 entries, 96 kB
    static constexpr Py_ssize_t chunk_size = Py_ssize_t(1) << chunk_shift;
    static constexpr Py_ssize_t chunk_mask = chunk_size - 1;
    static constexpr std::size_t inline_index_size = 16;
    static constexpr Py_ssize_t inline_entries_size = 10;  // at most 2/3 of the inline index

    Entry& entry(Py_ssize_t i) noexcept { return chunks_[i >> chunk_shift][i & chunk_mask]; }
    const Entry& entry(Py_ssize_t i) const noexcept { return chunks_[i >> chunk_shift][i & chunk_mask]; }

    static std::size_t next(std::size_t position, std::size_t& perturb) noexcept {
        perturb >>= 5;
        return position * 5 + perturb + 1;
    }

    void free_index() noexcept {
        if (index_ != inline_index_) PyMem_Free(index_);
    }

    // Back to the empty tally of a new one.
    void clear() noexcept {
        for (Py_ssize_t i = released_; i < size_; ++i) Py_DECREF(entry(i).key);
        for (Py_ssize_t c = 0; c < chunk_count_; ++c)
            if (chunks_[c] != inline_entries_) PyMem_Free(chunks_[c]);
        if (chunks_ != inline_chunks_) PyMem_Free(chunks_);
        free_index();
        chunks_ = inline_chunks_;
        chunks_[0] = inline_entries_;
        chunk_count_ = 1;
        chunk_room_ = 4;
        index_ = inline_index_;
        std::memset(inline_index_, 0xFF, sizeof inline_index_);
        mask_ = inline_index_size - 1;
        size_ = 0;
        capacity_ = inline_entries_size;
        released_ = 0;
        forget_small();
    }

    void forget_small() noexcept {
        for (std::uint64_t& word : small_known_) word = 0;
        small_remembered_ = 0;
    }

    // Lets go of the keys and the chunk of entries up to `last`, whose chunk is done.
    void release_through(Py_ssize_t last) noexcept {
        Py_ssize_t chunk = last >> chunk_shift;
        for (Py_ssize_t i = released_; i <= last; ++i) Py_DECREF(entry(i).key);
        if (chunks_[chunk] != inline_entries_) PyMem_Free(chunks_[chunk]);
        chunks_[chunk] = nullptr;
        released_ = last + 1;
    }

    // Room for more entries: the inline ones doubled into a first chunk until it is full, then
    // one more chunk at a time.
    bool grow_entries() noexcept {
        if (capacity_ < chunk_size) {
            Py_ssize_t grown = capacity_ * 2 < chunk_size ? capacity_ * 2 : chunk_size;
            auto* first = static_cast<Entry*>(PyMem_Malloc(sizeof(Entry) * static_cast<std::size_t>(grown)));
            if (!first) return no_memory();
            std::memcpy(first, chunks_[0], sizeof(Entry) * static_cast<std::size_t>(size_));
            if (chunks_[0] != inline_entries_) PyMem_Free(chunks_[0]);
            chunks_[0] = first;
            capacity_ = grown;
            return true;
        }
        if (chunk_count_ == chunk_room_) {
            Py_ssize_t room = chunk_room_ * 2;
            auto** chunks = static_cast<Entry**>(PyMem_Malloc(sizeof(Entry*) * static_cast<std::size_t>(room)));
            if (!chunks) return no_memory();
            std::memcpy(chunks, chunks_, sizeof(Entry*) * static_cast<std::size_t>(chunk_count_));
            if (chunks_ != inline_chunks_) PyMem_Free(chunks_);
            chunks_ = chunks;
            chunk_room_ = room;
        }
        auto* chunk = static_cast<Entry*>(PyMem_Malloc(sizeof(Entry) * static_cast<std::size_t>(chunk_size)));
        if (!chunk) return no_memory();
        chunks_[chunk_count_++] = chunk;
        capacity_ += chunk_size;
        return true;
    }

    static bool no_memory() noexcept {
        PyErr_NoMemory();
        return false;
    }

    // Doubles the index and places every entry again.
    bool grow_index() noexcept {
        std::size_t size = (mask_ + 1) * 2;
        auto* index = static_cast<std::int32_t*>(PyMem_Malloc(sizeof(std::int32_t) * size));
        if (!index) return no_memory();
        std::memset(index, 0xFF, sizeof(std::int32_t) * size);  // every slot -1
        std::size_t mask = size - 1;
        for (Py_ssize_t i = 0; i < size_; ++i) {
            std::size_t perturb = static_cast<std::size_t>(entry(i).hash);
            std::size_t position = perturb & mask;
            while (index[position] >= 0) position = next(position, perturb) & mask;
            index[position] = static_cast<std::int32_t>(i);
        }
        free_index();
        index_ = index;
        mask_ = mask;
        return true;
    }

    Entry inline_entries_[inline_entries_size];
    Entry* inline_chunks_[4] = {inline_entries_};
    std::int32_t inline_index_[inline_index_size] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    Entry** chunks_ = inline_chunks_;
    Py_ssize_t chunk_count_ = 1;
    Py_ssize_t chunk_room_ = 4;
    std::int32_t* index_ = inline_index_;
    std::size_t mask_ = inline_index_size - 1;
    Py_ssize_t size_ = 0;
    Py_ssize_t capacity_ = inline_entries_size;
    Py_ssize_t released_ = 0;  // entries before this one are handed over and gone
    std::size_t free_position_ = 0;
    struct SmallInt {
        Py_ssize_t index;  // the class
        Py_ssize_t count;  // counted here since the last flush
    };
    static constexpr int small_values = 262;
    std::uint64_t small_known_[(small_values + 63) / 64] = {};  // which values have a class
    SmallInt small_[small_values];                               // by value + 5, where known
    std::int16_t small_order_[small_values];                      // the known ones, as they came
    int small_remembered_ = 0;
};

// How often each code point occurs in a str, and the code points in the order of their first
// occurrence.
class CharacterTally {
public:
    CharacterTally() noexcept = default;
    CharacterTally(const CharacterTally&) = delete;
    CharacterTally& operator=(const CharacterTally&) = delete;
    ~CharacterTally() {
        PyMem_Free(slots_);
        PyMem_Free(order_);
    }

    // Counts the code points of `text` (an exact str), which it readies first as iterating it
    // would; false with the exception of that, or MemoryError.
    bool count(PyObject* text) noexcept {
        if (!compat::make_str_ready(text)) return false;
        const void* data = PyUnicode_DATA(text);
        Py_ssize_t length = PyUnicode_GET_LENGTH(text);
        switch (PyUnicode_KIND(text)) {
            case PyUnicode_1BYTE_KIND: return count_bytes(static_cast<const Py_UCS1*>(data), length);
            case PyUnicode_2BYTE_KIND: return count_wide(static_cast<const Py_UCS2*>(data), length);
            default: return count_wide(static_cast<const Py_UCS4*>(data), length);
        }
    }

    Py_ssize_t distinct() const noexcept { return distinct_; }
    // The i-th distinct code point in first-seen order, and how often it occurs.
    Py_UCS4 code_point(Py_ssize_t i) const noexcept { return order_ ? order_[i] : byte_order_[i]; }
    Py_ssize_t occurrences(Py_ssize_t i) const noexcept {
        return order_ ? slots_[find_slot(order_[i])].count : byte_counts_[byte_order_[i]];
    }

private:
    struct Slot {
        Py_UCS4 code_point;
        Py_ssize_t count;  // 0: the slot is empty
    };

    bool count_bytes(const Py_UCS1* data, Py_ssize_t length) noexcept {
        for (Py_ssize_t i = 0; i < length; ++i)
            if (byte_counts_[data[i]]++ == 0) byte_order_[distinct_++] = data[i];
        return true;
    }

    template <class Unit>
    bool count_wide(const Unit* data, Py_ssize_t length) noexcept {
        if (!grow(64)) return false;
        for (Py_ssize_t i = 0; i < length; ++i) {
            Slot& slot = slots_[find_slot(data[i])];
            if (slot.count++ > 0) continue;
            slot.code_point = data[i];
            order_[distinct_++] = data[i];
            if (2 * static_cast<std::size_t>(distinct_) > mask_ && !grow((mask_ + 1) * 2)) return false;
        }
        return true;
    }

    std::size_t find_slot(Py_UCS4 code_point) const noexcept {
        std::size_t slot = (code_point * 0x9E3779B1u) & mask_;
        while (slots_[slot].count && slots_[slot].code_point != code_point) slot = (slot + 1) & mask_;
        return slot;
    }

    bool grow(std::size_t size) noexcept {
        auto* slots = static_cast<Slot*>(PyMem_Calloc(size, sizeof(Slot)));
        auto* order = static_cast<Py_UCS4*>(PyMem_Realloc(order_, sizeof(Py_UCS4) * (size / 2 + 1)));
        if (!slots || !order) {
            PyMem_Free(slots);
            if (order) order_ = order;
            PyErr_NoMemory();
            return false;
        }
        Slot* old = slots_;
        std::size_t old_size = old ? mask_ + 1 : 0;
        slots_ = slots;
        order_ = order;
        mask_ = size - 1;
        for (std::size_t i = 0; i < old_size; ++i)
            if (old[i].count) slots_[find_slot(old[i].code_point)] = old[i];
        PyMem_Free(old);
        return true;
    }

    Py_ssize_t byte_counts_[256] = {};
    Py_UCS1 byte_order_[256] = {};
    Slot* slots_ = nullptr;
    Py_UCS4* order_ = nullptr;
    std::size_t mask_ = 0;
    Py_ssize_t distinct_ = 0;
};

}  // namespace zv
