// What ties a message the gateway imported from news to its article: the
// MSGID it gets from the article's Message-ID, and the kludges by which
// the outbound job knows it came from news and must never go back there.
//
// An imported message's MSGID is
//
//   ZONE:NET/NODE[.POINT]@HIGH LOW
//
// the gateway's address, then HIGH and LOW, the upper and lower 32 bits of
// the 64-bit FNV-1a hash of the Message-ID (angle brackets included, as
// its RFC-Message-ID kludge keeps it), each as 8 lower-case hex digits:
// LOW is the serial, HIGH stands where an FTN domain would. The same
// article gives the same MSGID every time, in any area and on any run, so
// a copy that reaches an area twice is a dupe to every tosser. A serial
// of 32 bits alone would not stay unique: a year of imports, a million
// and a half Message-IDs, holds some 260 pairs of equal serials; 64 bits
// make the chance of a single pair about 1 in 16 million.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "msgapi/msgapi.h"

// The MSGID value (what follows "MSGID: ") of the message imported from
// the article `message_id` by the gateway at `gateway`.
std::string imported_message_msgid(const NETADDR& gateway, std::string_view message_id);

// True for the control information of a message Kelvo imported from
// news: a PID of Kelvo's together with a kludge of the article's header
// ("RFC-..."). kelvo-post writes the PID but no header kludge, an editor
// or another gateway its own PID. A FidoNet user who copies both kludges
// into a message only keeps that message from being posted.
bool imported_message_recognised(std::string_view control);
