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

// The same for an ASCII `a`, as the interpreter makes an ASCII piece: its shared empty and
// one-character strs, else a new compact ASCII str with the characters copied in.
Ref ascii_piece(PyObject* a, const Py_UCS1* data, Py_ssize_t start, Py_ssize_t end) noexcept {
    Py_ssize_t length = end - start;
    if (length == PyUnicode_GET_LENGTH(a)) return Ref::borrow(a);
    if (length == 1) return Ref::steal(PyUnicode_FromOrdinal(data[start]));
    Ref piece = Ref::steal(PyUnicode_New(length, 127));  // the shared empty str for none
    if (piece && length > 0) std::memcpy(PyUnicode_1BYTE_DATA(piece.get()), data + start, static_cast<std::size_t>(length));
    return piece;
}

Ref bytes_piece(PyObject* a, const char* data, Py_ssize_t start, Py_ssize_t end) noexcept {
    if (start == 0 && end == PyBytes_GET_SIZE(a)) return Ref::borrow(a);
    return Ref::steal(PyBytes_FromStringAndSize(data + start, end - start));
}

// The piece maker for `a`: ASCII pieces made directly, any others as PyUnicode_Substring
// makes them (their widest character decides their kind, as for str.split's pieces).
template <class Body>
decltype(auto) with_str_pieces(PyObject* a, Body&& body) noexcept {
    if (PyUnicode_IS_ASCII(a)) {
        auto* data = PyUnicode_1BYTE_DATA(a);
        return body([=](Py_ssize_t start, Py_ssize_t end) noexcept { return ascii_piece(a, data, start, end); });
    }
    return body([=](Py_ssize_t start, Py_ssize_t end) noexcept { return str_piece(a, start, end); });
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

// The words of `a`: runs of white space (as Py_UNICODE_ISSPACE tells it) separate them.
template <class Unit, class Piece>
bool split_words(PyObject* list, const Unit* data, Py_ssize_t length, Piece&& piece) noexcept {
    for (Py_ssize_t i = 0;;) {
        while (i < length && Py_UNICODE_ISSPACE(data[i])) ++i;
        if (i == length) return true;
        Py_ssize_t start = i++;
        while (i < length && !Py_UNICODE_ISSPACE(data[i])) ++i;
        if (!append(list, piece(start, i))) return false;
    }
}

Outcome split_str_words(PyObject* list, PyObject* a) noexcept {
    if (!compat::make_str_ready(a)) return Outcome::failed;  // as str.split readies it
    const void* data = PyUnicode_DATA(a);
    Py_ssize_t length = PyUnicode_GET_LENGTH(a);
    bool split = with_str_pieces(a, [&](auto piece) noexcept {
        switch (PyUnicode_KIND(a)) {
            case PyUnicode_1BYTE_KIND: return split_words(list, static_cast<const Py_UCS1*>(data), length, piece);
            case PyUnicode_2BYTE_KIND: return split_words(list, static_cast<const Py_UCS2*>(data), length, piece);
            default: return split_words(list, static_cast<const Py_UCS4*>(data), length, piece);
        }
    });
    return split ? Outcome::done : Outcome::failed;
}

// `find(from)` for split_at: the occurrences of one code point among `a`'s units.
template <class Unit>
auto unit_finder(const void* data, Py_ssize_t length, Py_UCS4 unit) noexcept {
    return [units = static_cast<const Unit*>(data), length, unit](Py_ssize_t from) noexcept {
        return find_unit(units, length, from, unit);
    };
}

Outcome split_str(PyObject* list, PyObject* a, PyObject* sep) noexcept {
    // As str.split readies both first.
    if (!compat::make_str_ready(a) || !compat::make_str_ready(sep)) return Outcome::failed;
    Py_ssize_t width = PyUnicode_GET_LENGTH(sep);
    if (width == 0) return Outcome::declined;  // the method's ValueError
    int kind = PyUnicode_KIND(a);
    Py_ssize_t length = PyUnicode_GET_LENGTH(a);
    if (PyUnicode_KIND(sep) > kind)  // a code point beyond any of `a`'s: no occurrence
        return append(list, Ref::borrow(a)) ? Outcome::done : Outcome::failed;
    if (width > 1 && kind != PyUnicode_1BYTE_KIND) return Outcome::declined;
    const void* data = PyUnicode_DATA(a);
    bool split = with_str_pieces(a, [&](auto piece) noexcept {
        if (width > 1) {  // both Latin-1: a search among bytes
            auto* bytes = static_cast<const char*>(data);
            auto* needle = static_cast<const char*>(PyUnicode_DATA(sep));
            auto find = [&](Py_ssize_t from) noexcept { return find_bytes(bytes, length, from, needle, width); };
            return split_at(list, length, width, find, piece);
        }
        Py_UCS4 unit = PyUnicode_READ_CHAR(sep, 0);
        switch (kind) {
            case PyUnicode_1BYTE_KIND: return split_at(list, length, 1, unit_finder<Py_UCS1>(data, length, unit), piece);
            case PyUnicode_2BYTE_KIND: return split_at(list, length, 1, unit_finder<Py_UCS2>(data, length, unit), piece);
            default: return split_at(list, length, 1, unit_finder<Py_UCS4>(data, length, unit), piece);
        }
    });
    return split ? Outcome::done : Outcome::failed;
}

Outcome split_bytes(PyObject* list, PyObject* a, PyObject* sep) noexcept {
    const char* data = PyBytes_AS_STRING(a);
    Py_ssize_t length = PyBytes_GET_SIZE(a);
    auto piece = [&](Py_ssize_t start, Py_ssize_t end) noexcept { return bytes_piece(a, data, start, end); };
    if (sep == Py_None) {
        // Runs of ASCII white space separate the words, as bytes.split() takes them.
        for (Py_ssize_t i = 0;;) {
            while (i < length && Py_ISSPACE(data[i])) ++i;
            if (i == length) return Outcome::done;
            Py_ssize_t start = i++;
            while (i < length && !Py_ISSPACE(data[i])) ++i;
            if (!append(list, piece(start, i))) return Outcome::failed;
        }
    }
    Py_ssize_t width = PyBytes_GET_SIZE(sep);
    if (width == 0) return Outcome::declined;  // the method's ValueError
    const char* needle = PyBytes_AS_STRING(sep);
    bool split = width == 1 ? split_at(list, length, 1, unit_finder<Py_UCS1>(data, length, static_cast<unsigned char>(needle[0])), piece)
                            : split_at(list, length, width, [&](Py_ssize_t from) noexcept { return find_bytes(data, length, from, needle, width); }, piece);
    return split ? Outcome::done : Outcome::failed;
}

}  // namespace

bool splits_directly() noexcept { return guard_allows(1); }

bool splits_directly_again(bool before) noexcept { return compat::guard_counts_depth ? guard_allows(1) : before; }

Outcome split_into(PyObject* list, PyObject* a, PyObject* sep) noexcept {
    if (PyUnicode_CheckExact(a)) {
        if (sep == Py_None) return split_str_words(list, a);
        if (PyUnicode_Check(sep)) return split_str(list, a, sep);
        return Outcome::declined;
    }
    if (PyBytes_CheckExact(a) && (sep == Py_None || PyBytes_CheckExact(sep))) return split_bytes(list, a, sep);
    return Outcome::declined;
}

Outcome split_to_list(Ref& list, PyObject* a, PyObject* sep) noexcept {
    if (PyUnicode_CheckExact(a) && (sep == Py_None || PyUnicode_Check(sep))) {
        list = Ref::steal(PyUnicode_Split(a, sep == Py_None ? nullptr : sep, -1));
        return list ? Outcome::done : Outcome::failed;
    }
    if (!PyBytes_CheckExact(a) || !(sep == Py_None || PyBytes_CheckExact(sep))) return Outcome::declined;
    list = new_list_with_room(split_list_room);
    if (!list) return Outcome::failed;
    Outcome split = split_bytes(list.get(), a, sep);
    if (split != Outcome::done) list.reset();
    return split;
}

}  // namespace zv
