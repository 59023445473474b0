// Reading attributes of the `sys` module as the interpreter's builtins read them.
#pragma once

#include "declare.h"

namespace zv {

// `sys.<name>` (borrowed), looked up afresh, or null with no exception set when it is missing
// or the lookup failed. The lookup is that of the interpreter's own builtins: the interpreter's
// sys dict with the interned name, whatever `sys.modules["sys"]` is now.
PyObject* sys_attribute(const SysAttribute& attribute) noexcept;

// Start-up: finds the interpreter's sys dict for a module that declares sys attributes, and
// makes their names. False with an exception.
bool prepare_sys_attributes(Module& module) noexcept;

}  // namespace zv
