// What a module file includes: the declaration records and the helpers its bodies use.
#pragma once

#include "binding.h"
#include "declare.h"
#include "protocol.h"
#include "ref.h"
#include "routes/call_each.h"
#include "routes/print.h"
#include "routes/split.h"
