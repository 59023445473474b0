// Counting equal elements by hash, for elements whose equality and hashing are the builtin
// ones of exact int, bool, float, complex, str and None: for these `==` agrees with the
// hash, is an equivalence (NaN, equal only to itself, is found through identity first, as
// list containment finds it) and runs no Python code, so a hash table finds exactly the
// elements that a scan comparing with `==` would find.
#pragma once

#include <cstdint>
#include <cstring>

#include "compat.h"

namespace zv {

// Whether `object`'s `==` and hash are those of a plain builtin scalar (subclasses excluded). A
// str that is not ready yet is left to the scan, which readies it where the interpreter would
// (and may fail there): reading it here, or hashing it, could fail elsewhere.
inline bool is_plain_scalar(PyObject* object) noexcept {
    PyTypeObject* type = Py_TYPE(object);
    return type == &PyLong_Type || (type == &PyUnicode_Type && compat::str_is_ready(object)) ||
           type == &PyFloat_Type || type == &PyBool_Type || object == Py_None || type == &PyComplex_Type;
}

// The deepest chain of nested calls under the interpreter's recursion guard that the scan makes
// for plain scalars: the call of `ls.count` (1), its comparison (2), in which complex == int
// compares as float == int (3), which for a large int compares two ints (4). Closer to the
// recursion limit the scan runs as written, so that it fails where it would.
inline constexpr int plain_scalar_scan_depth = 4;

// hash(object) for a plain scalar, which cannot fail: ints, floats, complexes and None hash
// without allocating, and a ready str hashes its data.
inline Py_hash_t plain_scalar_hash(PyObject* object) noexcept {
    long value;
    // A small int is its own hash, but for -1 (the C API's error value).
    if (Py_TYPE(object) == &PyLong_Type && compat::small_int_value(object, value)) return value == -1 ? -2 : value;
    return PyObject_Hash(object);
}

// `a == b` for two plain scalars of equal hash: 1, 0, or -1 with an exception (memory only).
inline int plain_scalars_equal(PyObject* a, PyObject* b) noexcept {
    if (a == b) return 1;
    PyTypeObject* type_a = Py_TYPE(a);
    PyTypeObject* type_b = Py_TYPE(b);
    if (type_a == &PyLong_Type && type_b == &PyLong_Type) {
        long value_a, value_b;
        if (compat::small_int_value(a, value_a) && compat::small_int_value(b, value_b)) return value_a == value_b;
        return PyObject_RichCompareBool(a, b, Py_EQ);
    }
    bool a_is_str = type_a == &PyUnicode_Type, b_is_str = type_b == &PyUnicode_Type;
    if (a_is_str || b_is_str) {
        if (!(a_is_str && b_is_str)) return 0;
        Py_ssize_t length = PyUnicode_GET_LENGTH(a);
        int kind = PyUnicode_KIND(a);
        return length == PyUnicode_GET_LENGTH(b) && kind == PyUnicode_KIND(b) &&
               std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), static_cast<std::size_t>(length) * kind) == 0;
    }
    if (a == Py_None || b == Py_None) return 0;
    if (type_a == &PyFloat_Type && type_b == &PyFloat_Type) return PyFloat_AS_DOUBLE(a) == PyFloat_AS_DOUBLE(b);
    return PyObject_RichCompareBool(a, b, Py_EQ);
}

// The distinct elements seen so far, each with its index in the list that holds them and a
// count. Tables of up to 42 keys live inline, larger ones in the interpreter's allocator.
class Tally {
public:
    Tally() noexcept = default;
    Tally(const Tally&) = delete;
    Tally& operator=(const Tally&) = delete;
    ~Tally() {
        if (slots_ != inline_slots_) PyMem_Free(slots_);  // PyMem_Free(nullptr) does nothing
        if (entries_ != inline_entries_) PyMem_Free(entries_);
    }

    static constexpr Py_ssize_t not_found = -1;
    static constexpr Py_ssize_t failed = -2;  // an exception is set

    // The index of the key equal to `item` (whose hash is `hash`), or not_found, or failed.
    Py_ssize_t find(PyObject* item, Py_hash_t hash) noexcept {
        if (!slots_) {  // set up on first use: calls on empty input never need the table
            slots_ = inline_slots_;
            for (Slot& slot : inline_slots_) slot = {nullptr, not_found};
        }
        // Probed as the interpreter's dicts probe: the low bits first, so that runs of small
        // ints land in neighbouring slots, then the higher bits of the hash mixed in.
        std::size_t perturb = static_cast<std::size_t>(hash);
        for (std::size_t position = perturb & mask_;; position = next(position, perturb)) {
            const Slot& slot = slots_[position];
            if (slot.key == item) return slot.index;
            if (!slot.key) {
                free_position_ = position;
                return not_found;
            }
            if (entries_[slot.index].hash != hash) continue;
            int equal = plain_scalars_equal(slot.key, item);
            if (equal) return equal < 0 ? failed : slot.index;
        }
    }

    // Records `key` (borrowed: whoever holds it keeps it alive) as the next distinct element,
    // right after find() gave not_found for it. False with MemoryError.
    bool add(PyObject* key, Py_hash_t hash, Py_ssize_t count) noexcept {
        if (size_ == capacity_ && !grow_entries()) return false;
        entries_[size_] = {hash, count};
        slots_[free_position_] = {key, size_};
        ++size_;
        return 3 * static_cast<std::size_t>(size_) <= 2 * mask_ || grow_slots();  // at most 2/3 full
    }

    Py_ssize_t size() const noexcept { return size_; }
    Py_hash_t hash_at(Py_ssize_t index) const noexcept { return entries_[index].hash; }
    Py_ssize_t& count_at(Py_ssize_t index) noexcept { return entries_[index].count; }
    void clear_counts() noexcept {
        for (Py_ssize_t i = 0; i < size_; ++i) entries_[i].count = 0;
    }

private:
    struct Slot {
        PyObject* key;
        Py_ssize_t index;
    };
    struct Entry {
        Py_hash_t hash;
        Py_ssize_t count;
    };
    static constexpr std::size_t inline_size = 64;  // slots, for up to 42 keys

    std::size_t next(std::size_t position, std::size_t& perturb) const noexcept {
        perturb >>= 5;
        return (position * 5 + perturb + 1) & mask_;
    }

    bool grow_entries() noexcept {
        Py_ssize_t grown = capacity_ * 2;
        auto* entries = static_cast<Entry*>(PyMem_Malloc(sizeof(Entry) * static_cast<std::size_t>(grown)));
        if (!entries) {
            PyErr_NoMemory();
            return false;
        }
        std::memcpy(entries, entries_, sizeof(Entry) * static_cast<std::size_t>(size_));
        if (entries_ != inline_entries_) PyMem_Free(entries_);
        entries_ = entries;
        capacity_ = grown;
        return true;
    }

    // Doubles the table and places every key again.
    bool grow_slots() noexcept {
        std::size_t size = (mask_ + 1) * 2;
        auto* slots = static_cast<Slot*>(PyMem_Malloc(sizeof(Slot) * size));
        if (!slots) {
            PyErr_NoMemory();
            return false;
        }
        Slot* old = slots_;
        std::size_t old_size = mask_ + 1;
        slots_ = slots;
        mask_ = size - 1;
        for (std::size_t i = 0; i < size; ++i) slots_[i] = {nullptr, not_found};
        for (std::size_t i = 0; i < old_size; ++i) {
            if (!old[i].key) continue;
            std::size_t perturb = static_cast<std::size_t>(entries_[old[i].index].hash);
            std::size_t position = perturb & mask_;
            while (slots_[position].key) position = next(position, perturb);
            slots_[position] = old[i];
        }
        if (old != inline_slots_) PyMem_Free(old);
        return true;
    }

    Slot inline_slots_[inline_size];
    Entry inline_entries_[inline_size * 3 / 4];
    Slot* slots_ = nullptr;
    Entry* entries_ = inline_entries_;
    std::size_t mask_ = inline_size - 1;
    Py_ssize_t size_ = 0;
    Py_ssize_t capacity_ = inline_size * 3 / 4;
    std::size_t free_position_ = 0;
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
