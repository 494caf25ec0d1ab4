// *.MSG directories: one numbered file per message. Listing the area,
// reading message n, storing a new message so that no reader ever sees it
// half written, and rewriting a header in place. Failures say which file.
#pragma once

#include <string>

#include "msgapi/area_handle.h"

MsgApiStatus msg_area_open(MsgArea& area, const std::string& dir, uint16_t mode);

// Lists the directory again (other programs add files at any time).
MsgApiStatus msg_area_rescan(MsgArea& area);

uint32_t msg_area_high(const MsgArea& area);

MsgApiStatus msg_message_open(MsgArea& area, uint32_t number, MsgMessage& message);
MsgApiStatus msg_message_store(MsgMessage& message);
MsgApiStatus msg_message_rewrite_header(MsgMessage& message, const XMSG& header);

// A file name of a message: digits, then ".msg" in any case; its number or 0.
uint32_t msg_file_number(const char* name);
