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
//   takes; everything after it reads the list through the walk, which holds what it gives. The
//   one table kept between calls (Tally) is memory without objects, owned by one tally at a
//   time: taken and given back with atomic exchanges.
// A frozenset is never pure, as its hash once taken stays with it; from 3.14 the same goes for
// a tuple that holds a fragile element.
#pragma once

#include <cassert>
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

// hash(object) for a pure element, which cannot fail: no pure hash allocates.
inline Py_hash_t pure_hash(PyObject* object) noexcept {
    long value;
    // A small int is its own hash, but for -1 (the C API's error value).
    if (Py_TYPE(object) == &PyLong_Type && compat::small_int_value(object, value)) return value == -1 ? -2 : value;
    return PyObject_Hash(object);
}

// `a == b` for two pure elements of equal hash: 1, 0, or -1 with an exception (only MemoryError
// or RecursionError, which the callers' guard checks keep from happening). The interpreter's own
// tri-state, kept on the probe of every lookup, where it costs nothing to pass on.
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
// entries, as a dict's does. Small tables live inline, larger ones in memory from the
// interpreter's raw allocator: the entries in chunks, the index in one block.
//
// That memory outlives the tally: a tally that ends hands its blocks (no objects, only room)
// to the one kept table of the process, unless they are larger than kept_table_bytes, and the
// next tally that outgrows its inline room takes them from there, so that repeated calls reuse
// memory the system has already given them instead of having it handed back and faulted in
// again with every call. The slot is taken and filled with atomic exchanges: two threads of a
// free-threaded build never share a table, and one that finds the slot empty allocates its own.
class Tally {
    struct Entry {
        PyObject* key;
        Py_hash_t hash;
        Py_ssize_t count;
    };

public:
    static constexpr Py_ssize_t not_found = -1;
    // The most memory a table left behind is kept with (room for about 60,000 classes): a larger
    // one lets go of its chunks as it hands them over, so that the call's peak stays that of the
    // dict it makes.
    static constexpr std::size_t kept_table_bytes = std::size_t(2) << 20;

    Tally() noexcept = default;
    Tally(const Tally&) = delete;
    Tally& operator=(const Tally&) = delete;
    ~Tally() {
        clear();
        leave_storage();
    }

    // The class of `item` (whose hash is `hash`) into `index`, or not_found there; false with the
    // exception of a comparison.
    [[nodiscard]] bool find(PyObject* item, Py_hash_t hash, Py_ssize_t& index) noexcept {
        std::size_t perturb = static_cast<std::size_t>(hash);
        // Probed as the interpreter's dicts probe: the low bits first, so that runs of small
        // ints land in neighbouring slots, then the higher bits of the hash mixed in.
        for (std::size_t position = perturb & mask_;; position = next(position, perturb) & mask_) {
            std::int32_t found_index = index_[position];
            if (found_index < 0) {
                free_position_ = position;
                index = not_found;
                return true;
            }
            const Entry& found = entry(found_index);
            if (found.key == item) {
                index = found_index;
                return true;
            }
            if (found.hash != hash) continue;
            int equal = pure_equal(found.key, item);
            if (equal < 0) return false;
            if (equal) {
                index = found_index;
                return true;
            }
        }
    }

    // Records `key` as a new class with `count`, right after find() gave not_found for it; its
    // position into `index`, or false with MemoryError.
    [[nodiscard]] bool add(PyObject* key, Py_hash_t hash, Py_ssize_t count, Py_ssize_t& index) noexcept {
        if (size_ == capacity_ && !grow_entries()) return false;
        Py_INCREF(key);
        entry(size_) = {key, hash, count};
        index_[free_position_] = static_cast<std::int32_t>(size_);
        index = size_++;
        // At most 4/5 full: 100,000 classes fit an index of 2^17 positions.
        if (5 * static_cast<std::size_t>(size_) > 4 * (mask_ + 1) && !grow_index()) return false;
        return true;
    }

    // One more pure element: its class counted once more, or made with a count of 1. False with
    // the exception of a comparison, or MemoryError.
    [[nodiscard]] bool count(PyObject* item, Py_hash_t hash, Py_ssize_t& index) noexcept {
        if (!find(item, hash, index)) return false;
        if (index == not_found) return add(item, hash, 1, index);
        ++entry(index).count;
        return true;
    }

    // Counts the leading pure scalars of `items` (borrowed: the caller keeps them from changing)
    // and sets `next` to the position of the first element that is not one; false with
    // MemoryError.
    [[nodiscard]] bool count_scalars(PyObject* const* items, Py_ssize_t length, Py_ssize_t& next) noexcept {
        Py_ssize_t i = 0;
        bool counted = true;
        for (; i < length && counted; ++i) {
            PyObject* l = items[i];
            long value;
            Py_ssize_t index;
            if (Py_TYPE(l) == &PyLong_Type && compat::small_int_value(l, value) && is_small(value)) {
                if (count_small(value)) continue;
                counted = count(l, value == -1 ? -2 : value, index);
                if (counted) remember_small(value, index);
            } else if (is_pure_scalar(l)) {
                counted = count(l, pure_hash(l), index);
            } else {
                break;
            }
        }
        flush_small();
        next = i;
        return counted;
    }

    Py_ssize_t size() const noexcept { return size_; }
    PyObject* key_at(Py_ssize_t i) const noexcept { return entry(i).key; }
    Py_hash_t hash_at(Py_ssize_t i) const noexcept { return entry(i).hash; }
    Py_ssize_t& count_at(Py_ssize_t i) noexcept { return entry(i).count; }

    // Empty again after hand_over(), for more classes, in the room it holds (which it still
    // holds: only a table that is kept can be restarted).
    void restart() noexcept {
        assert(size_ == 0 && !discard_);
        std::memset(index_, 0xFF, sizeof(std::int32_t) * (mask_ + 1));
        forget_small();
    }

    // No more finds: the index goes now where the table will not be kept, so that it is not
    // alive beside what the classes are handed over to.
    void done_finding() noexcept {
        if (keeps_storage()) return;
        discard_ = true;
        free_index();
        index_ = inline_index_;
        mask_ = inline_index_size - 1;
    }

    // Hands every class over to `each(key, hash, count)`, in order, and lets go of the tally as
    // it goes: the index first, then each chunk of entries once its keys are handed over (kept
    // whole where the table is kept). The key is borrowed; the tally keeps its reference until
    // the chunk goes. False as soon as `each` is; the tally is empty afterwards either way.
    template <class Each>
    [[nodiscard]] bool hand_over(Each&& each) noexcept {
        done_finding();
        bool keep = !discard_;
        bool handed_all = true;
        for (Py_ssize_t i = 0; i < size_ && handed_all; ++i) {
            const Entry& handed = entry(i);
            handed_all = each(handed.key, handed.hash, handed.count);
            if (((i + 1) & chunk_mask) == 0 || i + 1 == size_) release_through(i, !keep);
        }
        clear();
        return handed_all;
    }

    // Lets go of the kept table (when the module goes).
    static void release_kept() noexcept { free_storage(take_kept()); }

private:
    static constexpr int chunk_shift = 12;  // 4,096 entries, 96 kB
    static constexpr Py_ssize_t chunk_size = Py_ssize_t(1) << chunk_shift;
    static constexpr Py_ssize_t chunk_mask = chunk_size - 1;
    static constexpr std::size_t inline_index_size = 16;
    static constexpr Py_ssize_t inline_entries_size = 12;  // at most 4/5 of the inline index
    static constexpr Py_ssize_t inline_chunk_room = 4;

    // The memory of a table beyond its inline room, as it is kept between tallies.
    struct Storage {
        std::int32_t* index;      // a block of index_slots positions, or null
        std::size_t index_slots;
        Entry** chunks;           // chunk_room pointers, chunk_count of them chunks, or null
        Py_ssize_t chunk_count;
        Py_ssize_t chunk_room;
        Py_ssize_t first_chunk_size;  // entries in chunks[0]; the others hold chunk_size each
    };

    static inline Storage* kept_ = nullptr;

    static Storage* take_kept() noexcept { return __atomic_exchange_n(&kept_, nullptr, __ATOMIC_ACQ_REL); }

    static void free_storage(Storage* storage) noexcept {
        if (!storage) return;
        PyMem_RawFree(storage->index);
        for (Py_ssize_t c = 0; c < storage->chunk_count; ++c) PyMem_RawFree(storage->chunks[c]);
        PyMem_RawFree(storage->chunks);
        PyMem_RawFree(storage);
    }

    Entry& entry(Py_ssize_t i) noexcept { return chunks_[i >> chunk_shift][i & chunk_mask]; }
    const Entry& entry(Py_ssize_t i) const noexcept { return chunks_[i >> chunk_shift][i & chunk_mask]; }

    static std::size_t next(std::size_t position, std::size_t& perturb) noexcept {
        perturb >>= 5;
        return position * 5 + perturb + 1;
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
        assert(!(small_known_[slot / 64] >> (slot % 64) & 1));
        small_known_[slot / 64] |= std::uint64_t(1) << (slot % 64);
        small_[slot] = {index, 0};
        small_order_[small_remembered_++] = static_cast<std::int16_t>(slot);
    }
    void flush_small() noexcept {
        for (int i = 0; i < small_remembered_; ++i) {
            SmallInt& small = small_[small_order_[i]];
            assert(small.index < size_ && entry(small.index).key != nullptr);
            entry(small.index).count += small.count;
            small.count = 0;
        }
    }

    // The heap memory the table holds.
    std::size_t storage_bytes() const noexcept {
        std::size_t bytes = sizeof(std::int32_t) * index_slots_;
        if (chunks_ == inline_chunks_) return bytes;
        bytes += sizeof(Entry*) * static_cast<std::size_t>(chunk_room_);
        return bytes + sizeof(Entry) * static_cast<std::size_t>(first_chunk_size_ + (chunk_count_ - 1) * chunk_size);
    }
    bool keeps_storage() const noexcept { return !discard_ && storage_bytes() <= kept_table_bytes; }
    void forget_small() noexcept {
        for (std::uint64_t& word : small_known_) word = 0;
        small_remembered_ = 0;
    }

    void free_index() noexcept {
        PyMem_RawFree(index_store_);
        index_store_ = nullptr;
        index_slots_ = 0;
    }

    // Lets go of the classes not handed over; the room stays for leave_storage().
    void clear() noexcept {
        for (Py_ssize_t i = released_; i < size_; ++i) Py_DECREF(entry(i).key);
        size_ = 0;
        released_ = 0;
    }

    // Where the tally ends: its room to the kept table, or back to the system.
    void leave_storage() noexcept {
        Storage held = {index_store_, index_slots_, chunks_ == inline_chunks_ ? nullptr : chunks_,
                        chunks_ == inline_chunks_ ? 0 : chunk_count_, chunk_room_, first_chunk_size_};
        assert(!held.chunks || held.chunks[0] != inline_entries_);
        Storage* storage = nullptr;
        if (keeps_storage() && (held.index || held.chunks))
            storage = static_cast<Storage*>(PyMem_RawMalloc(sizeof(Storage)));
        if (storage) {
            *storage = held;
            free_storage(__atomic_exchange_n(&kept_, storage, __ATOMIC_ACQ_REL));
        } else {
            PyMem_RawFree(held.index);
            for (Py_ssize_t c = 0; c < held.chunk_count; ++c) PyMem_RawFree(held.chunks[c]);
            PyMem_RawFree(held.chunks);
        }
    }

    // The room of the kept table, taken once, when the tally first outgrows its inline room.
    void adopt_kept() noexcept {
        if (adopted_) return;
        adopted_ = true;
        Storage* kept = take_kept();
        if (!kept) return;
        assert(index_store_ == nullptr && chunks_ == inline_chunks_ && size_ <= inline_entries_size);
        index_store_ = kept->index;
        index_slots_ = kept->index_slots;
        if (kept->chunks) {
            // The inline entries move into the kept first chunk, which always has room for more.
            chunks_ = kept->chunks;
            chunk_room_ = kept->chunk_room;
            chunk_count_ = kept->chunk_count;
            first_chunk_size_ = kept->first_chunk_size;
            assert(first_chunk_size_ > size_);
            std::memcpy(chunks_[0], inline_entries_, sizeof(Entry) * static_cast<std::size_t>(size_));
            capacity_ = first_chunk_size_ + (chunk_count_ - 1) * chunk_size;
        }
        PyMem_RawFree(kept);
    }


    // Lets go of the keys up to `last`, whose chunk is done, and of the chunk unless it is kept.
    void release_through(Py_ssize_t last, bool free_chunk) noexcept {
        Py_ssize_t chunk = last >> chunk_shift;
        for (Py_ssize_t i = released_; i <= last; ++i) Py_DECREF(entry(i).key);
        released_ = last + 1;
        if (!free_chunk || chunks_[chunk] == inline_entries_) return;
        PyMem_RawFree(chunks_[chunk]);
        chunks_[chunk] = nullptr;
    }

    // Room for more entries: the inline ones moved into a first chunk, which doubles until it
    // holds chunk_size, then one more chunk at a time; from the kept room where there is one.
    [[nodiscard]] bool grow_entries() noexcept {
        if (chunks_ == inline_chunks_) {
            adopt_kept();
            if (capacity_ > size_) return true;
        }
        if (size_ < chunk_size) {
            Py_ssize_t grown = size_ * 2 < chunk_size ? size_ * 2 : chunk_size;
            auto* first = static_cast<Entry*>(PyMem_RawMalloc(sizeof(Entry) * static_cast<std::size_t>(grown)));
            if (!first) return no_memory();
            if (chunks_ == inline_chunks_) {
                auto** chunks = static_cast<Entry**>(PyMem_RawMalloc(sizeof(Entry*) * inline_chunk_room));
                if (!chunks) {
                    PyMem_RawFree(first);
                    return no_memory();
                }
                chunks[0] = inline_entries_;
                chunks_ = chunks;
                chunk_room_ = inline_chunk_room;
                chunk_count_ = 1;
            }
            std::memcpy(first, chunks_[0], sizeof(Entry) * static_cast<std::size_t>(size_));
            if (chunks_[0] != inline_entries_) PyMem_RawFree(chunks_[0]);
            chunks_[0] = first;
            first_chunk_size_ = grown;
            // Kept chunks after a first chunk that was not full cannot be used yet: they go.
            for (Py_ssize_t c = 1; c < chunk_count_; ++c) PyMem_RawFree(chunks_[c]);
            chunk_count_ = 1;
            capacity_ = grown;
            return true;
        }
        assert(capacity_ == size_ && first_chunk_size_ == chunk_size);
        if (chunk_count_ == chunk_room_) {
            Py_ssize_t room = chunk_room_ * 2;
            auto** chunks = static_cast<Entry**>(PyMem_RawMalloc(sizeof(Entry*) * static_cast<std::size_t>(room)));
            if (!chunks) return no_memory();
            std::memcpy(chunks, chunks_, sizeof(Entry*) * static_cast<std::size_t>(chunk_count_));
            PyMem_RawFree(chunks_);
            chunks_ = chunks;
            chunk_room_ = room;
        }
        auto* chunk = static_cast<Entry*>(PyMem_RawMalloc(sizeof(Entry) * static_cast<std::size_t>(chunk_size)));
        if (!chunk) return no_memory();
        chunks_[chunk_count_++] = chunk;
        capacity_ += chunk_size;
        return true;
    }

    static bool no_memory() noexcept {
        PyErr_NoMemory();
        return false;
    }

    // Doubles the index and places every entry again, in the block it holds where that is
    // large enough.
    [[nodiscard]] bool grow_index() noexcept {
        std::size_t size = (mask_ + 1) * 2;
        if (index_ == inline_index_) adopt_kept();
        if (index_slots_ < size) {
            auto* index = static_cast<std::int32_t*>(PyMem_RawMalloc(sizeof(std::int32_t) * size));
            if (!index) return no_memory();
            free_index();
            index_store_ = index;
            index_slots_ = size;
        }
        std::int32_t* index = index_store_;
        std::memset(index, 0xFF, sizeof(std::int32_t) * size);  // every slot -1
        std::size_t mask = size - 1;
        for (Py_ssize_t i = 0; i < size_; ++i) {
            std::size_t perturb = static_cast<std::size_t>(entry(i).hash);
            std::size_t position = perturb & mask;
            while (index[position] >= 0) position = next(position, perturb) & mask;
            index[position] = static_cast<std::int32_t>(i);
        }
        index_ = index;
        mask_ = mask;
        return true;
    }

    Entry inline_entries_[inline_entries_size];
    Entry* inline_chunks_[1] = {inline_entries_};  // the chunks while the entries are inline
    Entry** chunks_ = inline_chunks_;
    Py_ssize_t chunk_count_ = 1;  // chunks held, in use or not
    Py_ssize_t chunk_room_ = 1;
    Py_ssize_t first_chunk_size_ = 0;  // of chunks_[0] on the heap
    std::int32_t* index_ = inline_index_;
    std::size_t mask_ = inline_index_size - 1;
    std::int32_t* index_store_ = nullptr;  // the index block held, in use or not
    std::size_t index_slots_ = 0;
    bool adopted_ = false;
    bool discard_ = false;  // the room has been let go of as the classes were handed over
    Py_ssize_t size_ = 0;
    Py_ssize_t capacity_ = inline_entries_size;
    Py_ssize_t released_ = 0;  // entries before this one are handed over and gone
    std::size_t free_position_ = 0;
    std::int32_t inline_index_[inline_index_size] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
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
