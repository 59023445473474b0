// Reading attributes of the `sys` module as the interpreter's builtins read them.
#pragma once

#include "declare.h"

namespace zv {

// `sys.<name>` (a new reference), looked up afresh, or null with no exception set when it is
// missing or the lookup failed. The lookup is that of the interpreter's own builtins: the
// interpreter's sys dict with the interned name, whatever `sys.modules["sys"]` is now.
PyObject* sys_attribute(SysAttribute& attribute) noexcept;

// Start-up: makes the names of a module's sys attributes and, where the interpreter offers no
// lookup of its own, finds its sys dict. False with an exception.
bool prepare_sys_attributes(Module& module) noexcept;

// Drops, unreleased, the names, the sys dict and the values last read, when the interpreter
// life they came from has ended (the next start-up prepares them again).
void forget_sys_attributes(Module& module) noexcept;

}  // namespace zv
