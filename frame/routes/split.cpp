// The split of exact strs and bytes into a list (see split.h).
#include "split.h"

#include <cstring>

#include "../protocol.h"

namespace zv {
namespace {

// A piece of `a` from `start` to `end`, or `a` itself for all of it.
Ref str_piece(PyObject* a, Py_ssize_t start, Py_ssize_t end) noexcept {
    return Ref::steal(PyUnicode_Substring(a, start, end));
}

Ref bytes_piece(PyObject* a, const char* data, Py_ssize_t start, Py_ssize_t end) noexcept {
    if (start == 0 && end == PyBytes_GET_SIZE(a)) return Ref::borrow(a);
    return Ref::steal(PyBytes_FromStringAndSize(data + start, end - start));
}

bool append(PyObject* list, Ref piece) noexcept { return piece && list_append(list, piece.get()); }

// The pieces between the occurrences of a separator, found from `from` on by `find(from)` (the
// position of the next one, or -1), each `width` long; `piece(start, end)` makes them.
template <class Find, class Piece>
bool split_at(PyObject* list, Py_ssize_t length, Py_ssize_t width, Find&& find, Piece&& piece) noexcept {
    Py_ssize_t start = 0;
    for (Py_ssize_t at; (at = find(start)) >= 0; start = at + width)
        if (!append(list, piece(start, at))) return false;
    return append(list, piece(start, length));
}

// The next occurrence of `unit` in data[from, length), or -1.
template <class Unit>
Py_ssize_t find_unit(const Unit* data, Py_ssize_t length, Py_ssize_t from, Py_UCS4 unit) noexcept {
    if constexpr (sizeof(Unit) == 1) {
        const void* found = std::memchr(data + from, static_cast<int>(unit), static_cast<std::size_t>(length - from));
        return found ? static_cast<const Unit*>(found) - data : -1;
    } else {
        for (Py_ssize_t i = from; i < length; ++i)
            if (data[i] == unit) return i;
        return -1;
    }
}

// The next occurrence of needle[0, width) in data[from, length), or -1; a linear search.
Py_ssize_t find_bytes(const char* data, Py_ssize_t length, Py_ssize_t from, const char* needle, Py_ssize_t width) noexcept {
    if (length - from < width) return -1;
    const void* found = memmem(data + from, static_cast<std::size_t>(length - from), needle, static_cast<std::size_t>(width));
    return found ? static_cast<const char*>(found) - data : -1;
}

SplitOutcome split_str(PyObject* list, PyObject* a, PyObject* sep) noexcept {
    // As str.split readies both first.
    if (!compat::make_str_ready(a) || !compat::make_str_ready(sep)) return SplitOutcome::failed;
    Py_ssize_t width = PyUnicode_GET_LENGTH(sep);
    if (width == 0) return SplitOutcome::not_here;  // the method's ValueError
    int kind = PyUnicode_KIND(a);
    Py_ssize_t length = PyUnicode_GET_LENGTH(a);
    auto piece = [&](Py_ssize_t start, Py_ssize_t end) noexcept { return str_piece(a, start, end); };
    bool split;
    if (PyUnicode_KIND(sep) > kind) {
        split = append(list, Ref::borrow(a));  // a code point beyond any of `a`'s: no occurrence
    } else if (width == 1) {
        Py_UCS4 unit = PyUnicode_READ_CHAR(sep, 0);
        const void* data = PyUnicode_DATA(a);
        switch (kind) {
            case PyUnicode_1BYTE_KIND: {
                auto* units = static_cast<const Py_UCS1*>(data);
                split = split_at(list, length, 1, [&](Py_ssize_t from) noexcept { return find_unit(units, length, from, unit); }, piece);
                break;
            }
            case PyUnicode_2BYTE_KIND: {
                auto* units = static_cast<const Py_UCS2*>(data);
                split = split_at(list, length, 1, [&](Py_ssize_t from) noexcept { return find_unit(units, length, from, unit); }, piece);
                break;
            }
            default: {
                auto* units = static_cast<const Py_UCS4*>(data);
                split = split_at(list, length, 1, [&](Py_ssize_t from) noexcept { return find_unit(units, length, from, unit); }, piece);
                break;
            }
        }
    } else if (kind == PyUnicode_1BYTE_KIND) {  // both Latin-1: a search among bytes
        auto* data = static_cast<const char*>(PyUnicode_DATA(a));
        auto* needle = static_cast<const char*>(PyUnicode_DATA(sep));
        split = split_at(list, length, width, [&](Py_ssize_t from) noexcept { return find_bytes(data, length, from, needle, width); }, piece);
    } else {
        return SplitOutcome::not_here;
    }
    return split ? SplitOutcome::done : SplitOutcome::failed;
}

SplitOutcome split_bytes(PyObject* list, PyObject* a, PyObject* sep) noexcept {
    const char* data = PyBytes_AS_STRING(a);
    Py_ssize_t length = PyBytes_GET_SIZE(a);
    auto piece = [&](Py_ssize_t start, Py_ssize_t end) noexcept { return bytes_piece(a, data, start, end); };
    if (sep == Py_None) {
        // Runs of ASCII white space separate the words, as bytes.split() takes them.
        for (Py_ssize_t i = 0;;) {
            while (i < length && Py_ISSPACE(data[i])) ++i;
            if (i == length) return SplitOutcome::done;
            Py_ssize_t start = i++;
            while (i < length && !Py_ISSPACE(data[i])) ++i;
            if (!append(list, piece(start, i))) return SplitOutcome::failed;
        }
    }
    Py_ssize_t width = PyBytes_GET_SIZE(sep);
    if (width == 0) return SplitOutcome::not_here;  // the method's ValueError
    const char* needle = PyBytes_AS_STRING(sep);
    bool split = width == 1 ? split_at(list, length, 1, [&](Py_ssize_t from) noexcept { return find_unit(reinterpret_cast<const Py_UCS1*>(data), length, from, static_cast<Py_UCS1>(needle[0])); }, piece)
                            : split_at(list, length, width, [&](Py_ssize_t from) noexcept { return find_bytes(data, length, from, needle, width); }, piece);
    return split ? SplitOutcome::done : SplitOutcome::failed;
}

}  // namespace

bool splits_directly() noexcept { return guard_allows(1); }

SplitOutcome split_into(PyObject* list, PyObject* a, PyObject* sep) noexcept {
    if (PyUnicode_CheckExact(a)) {
        if (sep == Py_None) return extend_with_words(list, a) ? SplitOutcome::done : SplitOutcome::failed;
        if (PyUnicode_Check(sep)) return split_str(list, a, sep);
        return SplitOutcome::not_here;
    }
    if (PyBytes_CheckExact(a) && (sep == Py_None || PyBytes_CheckExact(sep))) return split_bytes(list, a, sep);
    return SplitOutcome::not_here;
}

}  // namespace zv
