// Route: the split of an exact str at str.split's own entry.
//
// Stands for `input(s).split(spl)` (read_split, line 4) where input gave an exact str, on every
// release. Taken when the recursion guard would let the method's call through and the str
// type's method table has `split` with the calling convention the interpreter's specialised
// method call uses (METH_FASTCALL | METH_KEYWORDS); the method is called otherwise. The entry is
// the function that call itself calls: the method's own argument parsing, then the split. The
// str type is immutable, so `line.split` is always that method; called with the line first, as
// the method descriptor calls it, it gives the same list or raises the same exception (a `spl`
// that is neither None nor a str). On the profile-optimised builds that distributions ship, the
// split behind this entry is the copy trained hot: on Debian's 3.15 PyUnicode_Split's own copy
// of it took a twentieth of read_split's time, and looking the method up and calling it cost
// the plain builds about 400 instructions more than this entry.
//
// Where Python code can run: nowhere in the split of an exact str, but in the collector where
// the list is made, as the method makes its own. The guard is asked right before the split.
#pragma once

#include "../protocol.h"

namespace zv {

// `line.split(sep)` for a line read by input: a new reference, or null with the exception.
Ref split_line(PyObject* line, PyObject* sep, PyObject* split_name) noexcept;

}  // namespace zv
