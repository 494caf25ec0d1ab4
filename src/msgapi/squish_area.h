// Squish bases: opening and creating the .sqd/.sqi pair, the area lock,
// reading message n, appending a new message and rewriting a header in
// place. Failures say which file and where in it.
#pragma once

#include <string>

#include "msgapi/area_handle.h"

MsgApiStatus squish_area_open(MsgArea& area, const std::string& base, uint16_t mode);
void squish_area_close(MsgArea& area);

MsgApiStatus squish_area_lock(MsgArea& area);
void squish_area_unlock(MsgArea& area);

// Re-reads the base header unless the area is locked (then it is current).
MsgApiStatus squish_area_refresh(MsgArea& area);

// The message number of the high-water mark (a UMSGID in the header).
uint32_t squish_area_high_water(MsgArea& area);

MsgApiStatus squish_message_open(MsgArea& area, uint32_t number, MsgMessage& message);

// Stores a created message: frame, then index record, then the link from
// the previous frame, then the base header, so that a process killed at any
// point leaves a base holding every earlier message.
MsgApiStatus squish_message_store(MsgMessage& message);

// Rewrites the stored header of an existing message and its index hash.
MsgApiStatus squish_message_rewrite_header(MsgMessage& message, const XMSG& header);
