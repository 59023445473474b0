// The process-wide state of one deliverable. Each deliverable compiles the frame in, so
// each has its own instance; it is written during start-up only and never torn down. An
// interpreter started again in the process finds it made anew by its first start-up, the
// previous life's objects dropped unreleased (startup.cpp).
#pragma once

#include "declare.h"

namespace zv {

struct ModuleState {
    Module* decl = nullptr;
    const char* short_name = nullptr;  // `m_name`: the last component of the dotted name
    Slot<> module{};                   // non-null once the exec step has stored it
    Slot<> dict{};
    Slot<> builtins{};
    Slot<> empty_tuple{};
    Slot<> empty_bytes{};
    Slot<PyTypeObject> function_type{};
    Slot<> dotted_name{};
    Slot<> test_name{};    // "__test__"
    Slot<> source_path{};  // code-object form, not interned
    // The source path with every backslash doubled, the file name of traceback entries.
    char traceback_path[256] = {};
};

extern ModuleState state;

}  // namespace zv
