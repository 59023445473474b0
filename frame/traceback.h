// Traceback entries for exceptions that leave a module function.
#pragma once

#include "ref.h"

namespace zv {

// Adds one entry at the head of the pending exception's traceback, for the module's source
// file, `line`, and the traceback name "<dotted name>.<what>". The exception stays the
// same object; only when memory runs out is the entry missing and MemoryError pending.
void add_traceback(const char* what, int line) noexcept;

// The same with the whole traceback name given, for "init <dotted name>".
void add_traceback_named(const char* traceback_name, int line) noexcept;

// Drops the cached code objects, unreleased, when the interpreter life that made them has
// ended: the next failure makes its code object afresh.
void forget_code_cache() noexcept;

}  // namespace zv
