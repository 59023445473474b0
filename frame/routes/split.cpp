// The split of exact strs and bytes into a list (see split.h).
#include "split.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "../protocol.h"

namespace zv {
namespace {

constinit FastMethod bytes_split{&PyBytes_Type, "split"};

// The units of a short piece copied without a call of memcpy: two overlapping loads and stores
// of the widest size that fits, as pieces of a split are mostly a few characters long.
inline void copy_short(unsigned char* to, const unsigned char* from, Py_ssize_t length) noexcept {
    auto overlapping = [to, from, length]<class Word>(Word) noexcept {
        Word head, tail;
        std::memcpy(&head, from, sizeof head);
        std::memcpy(&tail, from + length - sizeof tail, sizeof tail);
        std::memcpy(to, &head, sizeof head);
        std::memcpy(to + length - sizeof tail, &tail, sizeof tail);
    };
    if (length > 16) std::memcpy(to, from, static_cast<std::size_t>(length));
    else if (length >= 8) overlapping(std::uint64_t{});
    else if (length >= 4) overlapping(std::uint32_t{});
    else if (length >= 2) overlapping(std::uint16_t{});
    else if (length == 1) to[0] = from[0];
}

// A piece of an ASCII str, `length` units from `units`, as str.split makes it: the
// interpreter's shared empty and one-character strs, which the Latin-1 decoder hands out,
// else a new ASCII str. PyUnicode_New is the one call the decoder would make for it too, after
// a scan for the widest character that an ASCII str does not need.
[[gnu::always_inline]] inline Ref ascii_piece(const Py_UCS1* units, Py_ssize_t length) noexcept {
    if (length < 2) [[unlikely]]
        return Ref::steal(PyUnicode_DecodeLatin1(reinterpret_cast<const char*>(units), length, nullptr));
    PyObject* piece = PyUnicode_New(length, 127);
    // A new str of ASCII characters is compact: its units follow its header.
    if (piece) [[likely]] copy_short(reinterpret_cast<unsigned char*>(reinterpret_cast<PyASCIIObject*>(piece) + 1), units, length);
    return Ref::steal(piece);
}

// A piece of `a` (whose units `data` holds) from `start` to `end`, as str.split makes its
// pieces: `a` itself for all of it, else the interpreter's shared empty and one-character strs
// or a new str of the narrowest kind that holds its characters, in one call. Of a one-byte `a`
// that is the Latin-1 decoder's str, which is sized for one-byte characters: PyUnicode_New, and
// PyUnicode_Substring through it, divide by a character size they are not given, a division
// per piece that the method's own inlined copy does not make.
template <class Unit>
Ref str_piece(PyObject* a, const Unit* data, Py_ssize_t start, Py_ssize_t end) noexcept {
    if (end - start == PyUnicode_GET_LENGTH(a)) return Ref::borrow(a);
    if constexpr (sizeof(Unit) == 1)
        return Ref::steal(PyUnicode_DecodeLatin1(reinterpret_cast<const char*>(data + start), end - start, nullptr));
    else
        return Ref::steal(PyUnicode_Substring(a, start, end));
}

template <class Unit>
auto str_pieces(PyObject* a, const void* data) noexcept {
    return [a, units = static_cast<const Unit*>(data)](Py_ssize_t start, Py_ssize_t end) noexcept {
        return str_piece(a, units, start, end);
    };
}

// The pieces of an ASCII `a`, whose every piece is ASCII too.
auto ascii_pieces(PyObject* a) noexcept {
    return [a, units = PyUnicode_1BYTE_DATA(a)](Py_ssize_t start, Py_ssize_t end) noexcept {
        if (end - start == PyUnicode_GET_LENGTH(a)) [[unlikely]] return Ref::borrow(a);
        return ascii_piece(units + start, end - start);
    };
}

Ref bytes_piece(PyObject* a, const char* data, Py_ssize_t start, Py_ssize_t end) noexcept {
    if (start == 0 && end == PyBytes_GET_SIZE(a)) return Ref::borrow(a);
    return Ref::steal(PyBytes_FromStringAndSize(data + start, end - start));
}

// Appends a new piece to `list`, which takes it over; false when the piece could not be made
// (its exception pending) or the list could not grow.
bool append(PyObject* list, Ref piece) noexcept { return piece && list_append(list, std::move(piece)); }

// The pieces between the occurrences of a separator, found from `from` on by `find(from)` (the
// position of the next one, or -1), each `width` long; `piece(start, end)` makes them.
template <class Find, class Piece>
bool split_at(PyObject* list, Py_ssize_t length, Py_ssize_t width, Find&& find, Piece&& piece) noexcept {
    Py_ssize_t start = 0;
    for (Py_ssize_t at; (at = find(start)) >= 0; start = at + width)
        if (!append(list, piece(start, at))) return false;
    return append(list, piece(start, length));
}

// The position of the first `unit` in data[from, length), or -1. Pieces are mostly short: eight
// bytes are compared at a time, here, where a call of memchr would cost more than the search.
inline Py_ssize_t find_byte(const unsigned char* data, Py_ssize_t length, Py_ssize_t from, unsigned char unit) noexcept {
    // Only on a little-endian machine is the first byte in memory the lowest of a word.
    if constexpr (std::endian::native != std::endian::little) {
        for (; from < length; ++from)
            if (data[from] == unit) return from;
        return -1;
    }
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    const std::uint64_t pattern = ones * unit;
    // The high bit of each byte of `word` equal to `unit`, exact for the lowest such byte (a
    // borrow can mark only bytes above it).
    auto matches = [pattern](std::uint64_t word) noexcept {
        word ^= pattern;
        return (word - ones) & ~word & highs;
    };
    auto word_at = [data](Py_ssize_t at) noexcept {
        std::uint64_t word;
        std::memcpy(&word, data + at, 8);
        return word;
    };
    for (; length - from >= 8; from += 8)
        if (std::uint64_t found = matches(word_at(from))) return from + (std::countr_zero(found) >> 3);
    if (from == length) return -1;
    if (length >= 8) {
        // The last word of the data, shifted to start at `from`: a byte before `from` must not
        // take part, or the borrow of a `unit` there flags the byte after it. The zero bytes
        // shifted in lie above the data.
        Py_ssize_t last = length - 8;
        std::uint64_t found = matches(word_at(last) >> ((from - last) * 8));
        Py_ssize_t at = from + (std::countr_zero(found) >> 3);  // past the data when none was found
        return at < length ? at : -1;
    }
    for (; from < length; ++from)
        if (data[from] == unit) return from;
    return -1;
}

// The next occurrence of `unit` in data[from, length), or -1.
template <class Unit>
Py_ssize_t find_unit(const Unit* data, Py_ssize_t length, Py_ssize_t from, Py_UCS4 unit) noexcept {
    if constexpr (sizeof(Unit) == 1) {
        return find_byte(data, length, from, static_cast<unsigned char>(unit));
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

// The code points below 256 that are white space to str.split() (Py_UNICODE_ISSPACE): those
// of the interpreter's ASCII table and U+0085 and U+00A0. Looked up here for one-byte strs, in
// place of the interpreter's exported table and its call for each character above ASCII.
struct Latin1Space {
    bool of[256] = {};
    constexpr Latin1Space() {
        for (int c = 0x09; c <= 0x0D; ++c) of[c] = true;
        for (int c = 0x1C; c <= 0x20; ++c) of[c] = true;
        of[0x85] = of[0xA0] = true;
    }
};
inline constexpr Latin1Space latin1_space;

template <class Unit>
bool is_space(Unit unit) noexcept {
    if constexpr (sizeof(Unit) == 1) return latin1_space.of[unit];
    else return Py_UNICODE_ISSPACE(unit);
}

// The words of `a`: runs of white space (as Py_UNICODE_ISSPACE tells it) separate them.
template <class Unit, class Piece>
bool split_words(PyObject* list, const Unit* data, Py_ssize_t length, Piece&& piece) noexcept {
    for (Py_ssize_t i = 0;;) {
        while (i < length && is_space(data[i])) ++i;
        if (i == length) return true;
        Py_ssize_t start = i++;
        while (i < length && !is_space(data[i])) ++i;
        if (!append(list, piece(start, i))) return false;
    }
}

Outcome split_str_words(PyObject* list, PyObject* a) noexcept {
    if (!compat::make_str_ready(a)) return Outcome::failed;  // as str.split readies it
    const void* data = PyUnicode_DATA(a);
    Py_ssize_t length = PyUnicode_GET_LENGTH(a);
    bool split;
    switch (PyUnicode_KIND(a)) {
        case PyUnicode_1BYTE_KIND:
            split = PyUnicode_IS_ASCII(a) ? split_words(list, static_cast<const Py_UCS1*>(data), length, ascii_pieces(a))
                                          : split_words(list, static_cast<const Py_UCS1*>(data), length, str_pieces<Py_UCS1>(a, data));
            break;
        case PyUnicode_2BYTE_KIND:
            split = split_words(list, static_cast<const Py_UCS2*>(data), length, str_pieces<Py_UCS2>(a, data));
            break;
        default: split = split_words(list, static_cast<const Py_UCS4*>(data), length, str_pieces<Py_UCS4>(a, data)); break;
    }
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
    bool split;
    if (width > 1) {  // both Latin-1: a search among bytes
        auto* bytes = static_cast<const char*>(data);
        auto* needle = static_cast<const char*>(PyUnicode_DATA(sep));
        auto find = [&](Py_ssize_t from) noexcept { return find_bytes(bytes, length, from, needle, width); };
        split = split_at(list, length, width, find, str_pieces<Py_UCS1>(a, data));
    } else {
        Py_UCS4 unit = PyUnicode_READ_CHAR(sep, 0);
        switch (kind) {
            case PyUnicode_1BYTE_KIND:
                split = PyUnicode_IS_ASCII(a) ? split_at(list, length, 1, unit_finder<Py_UCS1>(data, length, unit), ascii_pieces(a))
                                              : split_at(list, length, 1, unit_finder<Py_UCS1>(data, length, unit), str_pieces<Py_UCS1>(a, data));
                break;
            case PyUnicode_2BYTE_KIND:
                split = split_at(list, length, 1, unit_finder<Py_UCS2>(data, length, unit), str_pieces<Py_UCS2>(a, data));
                break;
            default:
                split = split_at(list, length, 1, unit_finder<Py_UCS4>(data, length, unit), str_pieces<Py_UCS4>(a, data));
                break;
        }
    }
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

// From 3.14 the guard is asked without the thread state, which is then not fetched.
bool splits_directly() noexcept { return compat::guard_allows(compat::guard_thread_state(), 1); }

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

Outcome split_bytes_to_list(Ref& list, PyObject* a, PyObject* sep) noexcept {
    if (!PyBytes_CheckExact(a) || !(sep == Py_None || PyBytes_CheckExact(sep))) return Outcome::declined;
    if constexpr (!compat::list_new_takes_room) {
        // Where a list cannot be made with room, one filled here grows through every
        // doubling; the method's own entry makes the same list (its split is the one done
        // here) at once. The guard has been asked (splits_directly).
        if (FastMethod::Entry split = bytes_split.entry()) {
            list = Ref::steal(split(a, &sep, 1, nullptr));
            return list ? Outcome::done : Outcome::failed;
        }
    }
    list = new_list_with_room(split_list_room);
    if (!list) return Outcome::failed;
    Outcome split = split_bytes(list.get(), a, sep);
    if (split != Outcome::done) list.reset();
    return split;
}

}  // namespace zv
