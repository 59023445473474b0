// Route: the interpreter's own str.split and bytes.split, done here straight into a list.
//
// Stands for `list.extend(a.split(sep))` (multi_str_parvex, line 6) and `a.split(sep)` made into
// a list (str_parvex, line 2), on every release.
// Taken when `a` is an exact str and `sep` is None or a str (of one code point, or of several
// within Latin-1), or `a` is exact bytes and `sep` is None or exact bytes, and the recursion
// guard would let the method's call through (splits_directly). Anything else, and an empty
// separator (the method's ValueError), goes to the method itself.
//
// The pieces are made as the methods make them: one new object per piece, the interpreter's
// shared empty and one-character objects where it has them, and `a` itself when it holds no
// separator at all. No Python code runs, and nothing is allocated that the methods would not
// allocate but the list's room.
//
// The route keeps the rule of every route: it holds a strong reference to whatever it reads past
// a point where Python code, the collector or another thread can run, decides again after such
// a point what it decided before it, and writes into nothing it has handed out.
//
// Where Python code can run: only in the collector, when split_to_list makes its list, which is
// where the method makes its own, after its guard; the pieces (strs and bytes) and a list's
// growth start no collection. `a` and `sep` are borrowed from a caller that holds them, and
// nothing the route reads can change meanwhile: strs and bytes do not. What the callers decide
// before a split (splits_directly) they ask again after Python code of their own has run
// (splits_directly_again).
#pragma once

#include "../outcome.h"
#include "../ref.h"

namespace zv {

// Whether a direct split may stand for the method's call with `sep` here: the guard would let
// that call through.
bool splits_directly() noexcept;

// The same, asked again after Python code has run since splits_directly() gave `before`: where
// the guard counts depth (up to 3.13) that code, or another thread while it ran, may have moved
// the recursion limit; from 3.14 on the answer stays within a frame.
bool splits_directly_again(bool before) noexcept;

// Appends the pieces of `a.split(sep)` to `list` when this route takes the pair (done), else
// leaves it to the caller (declined); failed with the exception the method would raise
// (MemoryError, or that of readying a str).
Outcome split_into(PyObject* list, PyObject* a, PyObject* sep) noexcept;

// split_to_list for what is not an exact str with None or a str separator.
Outcome split_bytes_to_list(Ref& list, PyObject* a, PyObject* sep) noexcept;

// The list `a.split(sep)` returns, into `list`, when this route takes the pair (done): for an
// exact str the interpreter's own split, without the method's lookup and argument parsing; for
// exact bytes a new list split_into fills (where lists cannot be made with room, the method's
// own entry, without its lookup). Otherwise `list` stays empty (declined), or failed.
// The str's case is here, in the caller, where it is the whole of the caller's work.
inline Outcome split_to_list(Ref& list, PyObject* a, PyObject* sep) noexcept {
    if (PyUnicode_CheckExact(a) && (sep == Py_None || PyUnicode_Check(sep))) [[likely]] {
        list = Ref::steal(PyUnicode_Split(a, sep == Py_None ? nullptr : sep, -1));
        return list ? Outcome::done : Outcome::failed;
    }
    return split_bytes_to_list(list, a, sep);
}

// The room a list for the pieces of one split starts with, as the methods' own lists do.
inline constexpr Py_ssize_t split_list_room = 12;

}  // namespace zv
