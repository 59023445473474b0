// Route: the interpreter's own str.split and bytes.split, done here straight into a list.
//
// Stands for `list.extend(a.split(sep))` (multi_str_parvex, line 6), `a.split(sep)` made into a
// list (str_parvex, line 2) and the split of the line (read_split, line 4), on every release.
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
// Edges: tests/test_parvex.py (test_words_of_every_kind_of_str_are_those_of_split,
// test_direct_split_equals_the_method, test_other_separators_and_members_behave_as_the_method,
// test_split_into_the_list_equals_the_method), tests/test_differential.py (test_split_edges,
// test_bytes_beside_str, test_str_parvex, test_multi_str_parvex, test_read_split), the recursion
// limit in tests/test_count.py (test_close_to_the_recursion_limit_strs_fail_as_through_their_methods).
#pragma once

#include "../ref.h"

namespace zv {

// Whether a direct split may stand for the method's call with `sep` here: the guard would let
// that call through. Asked once per call of a function, since the depth stays.
bool splits_directly() noexcept;

enum class SplitOutcome { done, not_here, failed };

// Appends the pieces of `a.split(sep)` to `list` when this route takes the pair (done), else
// leaves it to the caller (not_here); failed with the exception the method would raise
// (MemoryError, or that of readying a str).
SplitOutcome split_into(PyObject* list, PyObject* a, PyObject* sep) noexcept;

// The list `a.split(sep)` returns, into `list`, when this route takes the pair (done): for an
// exact str the interpreter's own split, without the method's lookup and argument parsing; for
// exact bytes a new list split_into fills. Otherwise `list` stays empty (not_here), or failed.
SplitOutcome split_to_list(Ref& list, PyObject* a, PyObject* sep) noexcept;

// The room a list for the pieces of one split starts with, as the methods' own lists do.
inline constexpr Py_ssize_t split_list_room = 12;

}  // namespace zv
