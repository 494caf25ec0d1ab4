// *.MSG directories: one numbered file per message. Listing the area,
// reading message n, storing a new message so that no reader ever sees it
// half written, and rewriting a header in place, as the table of
// operations msgapi.cc calls through. Failures say which file.
#pragma once

#include <cstdint>

#include "msgapi/area_handle.h"

extern const AreaKind kMsgAreaKind;

// A file name of a message: digits, then ".msg" in any case; its number or 0.
uint32_t msg_file_number(const char* name);
