// JAM areas: opening and creating the .jhr/.jdt/.jdx (and an empty .jlr),
// the lock on the first byte of the .jhr, reading message n, appending a
// new message and rewriting a header's fixed part in place, as the table
// of operations msgapi.cc calls through. Failures say which file and where.
#pragma once

#include "msgapi/area_handle.h"

extern const AreaKind kJamAreaKind;
