// Reading attributes of the `sys` module as the interpreter's builtins read them.
#pragma once

#include "declare.h"

namespace zv {

// `sys.<name>` as the interpreter's builtins require it (print its `sys.stdout`): a new
// reference, looked up afresh in the interpreter's sys dict with the interned name, whatever
// `sys.modules["sys"]` is now, or known to be what that lookup gives; or null with the
// exception the builtins raise (compat::required_sys_attribute). One call looks it up at most
// once, as they do.
PyObject* sys_attribute(SysAttribute& attribute) noexcept;

// Start-up: makes the names of a module's sys attributes and, where the interpreter offers no
// lookup of its own, finds its sys dict and follows its changes. False with an exception.
bool prepare_sys_attributes(Module& module) noexcept;

// Drops, unreleased and without a call into the interpreter, the names, the sys dict, its
// watcher and the values last read, when the interpreter life they came from has ended (the
// next start-up prepares them again).
void forget_sys_attributes(Module& module) noexcept;

}  // namespace zv
