// The *.MSG stored message as pure functions over bytes: the 190-byte
// header, the split of the leading kludge lines into control information
// (and the join back on writing), the addressing kludges of netmail and the
// high-water mark message. The layout is the one other programs write;
// README.md describes it in prose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "msgapi/msgapi.h"
#include "msgapi/status.h"

// The header at the start of every message file, field by field; the text
// follows it up to the end of the file. These numbers are written to disk
// by every *.MSG program: they are permanent and must never change.
inline constexpr size_t kMsgFromOffset = 0;  // kXmsgFromSize bytes of text
inline constexpr size_t kMsgToOffset = 36;
inline constexpr size_t kMsgSubjOffset = 72;
inline constexpr size_t kMsgDateOffset = 144;  // kMsgDateSize bytes of text
inline constexpr size_t kMsgDateSize = 20;
inline constexpr size_t kMsgTimesReadOffset = 164;  // u16, as every field up to the stamps
inline constexpr size_t kMsgDestNodeOffset = 166;
inline constexpr size_t kMsgOrigNodeOffset = 168;
inline constexpr size_t kMsgCostOffset = 170;
inline constexpr size_t kMsgOrigNetOffset = 172;
inline constexpr size_t kMsgDestNetOffset = 174;
inline constexpr size_t kMsgStampsOffset = 176;  // kMsgStampsSize bytes, two uses
inline constexpr size_t kMsgStampsSize = 8;
inline constexpr size_t kMsgReplyToOffset = 184;  // u16, as the two after it
inline constexpr size_t kMsgAttrOffset = 186;
inline constexpr size_t kMsgNextReplyOffset = 188;
inline constexpr size_t kMsgHeaderSize = 190;

// Inside the stamps bytes, in the form this library writes (Opus): the
// written and the arrived stamp.
inline constexpr size_t kMsgWrittenStampOffset = 0;
inline constexpr size_t kMsgArrivedStampOffset = 4;

static_assert(kMsgToOffset == kMsgFromOffset + kXmsgFromSize);
static_assert(kMsgSubjOffset == kMsgToOffset + kXmsgToSize);
static_assert(kMsgDateOffset == kMsgSubjOffset + kXmsgSubjSize);
static_assert(kMsgTimesReadOffset == kMsgDateOffset + kMsgDateSize);
static_assert(kMsgReplyToOffset == kMsgStampsOffset + kMsgStampsSize);
static_assert(kMsgNextReplyOffset + 2 == kMsgHeaderSize);

struct MsgFileHeader {
  char from[kXmsgFromSize];
  char to[kXmsgToSize];
  char subj[kXmsgSubjSize];
  char date[kMsgDateSize];
  uint16_t times_read;
  uint16_t dest_node;
  uint16_t orig_node;
  uint16_t cost;
  uint16_t orig_net;
  uint16_t dest_net;
  // Written and arrived stamps (Opus form), or zones and points (FTS-0001).
  uint8_t stamps[kMsgStampsSize];
  uint16_t reply_to;
  uint16_t attr;
  uint16_t next_reply;
};

void msg_encode_header(const MsgFileHeader& header, uint8_t* out);
// Reads the header from the bytes from `p` up to `limit` (one past the
// last); fails (MERR_BADF) when they are too few. `*out` is set only on
// success.
MsgApiStatus msg_decode_header(const uint8_t* p, const uint8_t* limit, MsgFileHeader* out);

// The header as the library hands it out. Dates come from the stamps when
// both look like dates, else from the ASCII date; zones are `def_zone`.
XMSG msg_header_to_xmsg(const MsgFileHeader& header, uint16_t def_zone);
// Puts the fields of `x` into `header`, keeping the times-read and cost
// words it already holds; the ASCII date is made from date_written when `x`
// has none.
void msg_header_from_xmsg(const XMSG& x, MsgFileHeader& header);

struct KludgeSplit {
  std::string ctrl;  // "\x01KLUDGE\x01KLUDGE...", no CR, no NUL
  size_t consumed;   // bytes of the body taken by the kludge block
};

// Takes the kludge lines at the head of a body (the bytes after the header,
// from `body` up to `limit`). Any bytes are a body.
KludgeSplit msg_split_kludges(const char* body, const char* limit);

// The kludge lines stored at the head of the text for control information
// (read up to its first NUL): each item "\x01item\r", "AREA:" without ^A.
std::string msg_kludge_lines(const std::string& ctrl);

// Reads and removes FMPT, TOPT and a matching INTL from `ctrl`, filling the
// points and zones of `x` (which holds the header's nets and nodes).
void msg_take_addressing(std::string& ctrl, XMSG& x);

// INTL, FMPT and TOPT lines a netmail message needs and `ctrl` lacks.
std::string msg_addressing_lines(const XMSG& x, uint16_t def_zone, const std::string& ctrl);

// A 1.msg that other tossers keep as their high-water mark.
bool msg_is_high_water_mark(const MsgFileHeader& header);
