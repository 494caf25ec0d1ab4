// Squish bases: opening and creating the .sqd/.sqi pair, the area lock,
// reading message n, appending a new message and rewriting a header in
// place, as the table of operations msgapi.cc calls through. Failures say
// which file and where in it.
#pragma once

#include "msgapi/area_handle.h"

extern const AreaKind kSquishAreaKind;
