// What a module file includes: the declaration records and the helpers its bodies use. The
// fast routes are not among them: a module file includes the routes it uses
// (frame/routes/NAME.h) and names them on its zv_module line in CMakeLists.txt.
#pragma once

#include "binding.h"
#include "declare.h"
#include "protocol.h"
#include "ref.h"
#include "sys_attribute.h"
