// The records of a Squish base as pure encode/decode functions over bytes:
// the 256-byte base header of the .sqd, the 28-byte frame header, the
// 238-byte stored message header and the 12-byte .sqi index record, with
// the to-name hash. The layout is the one other programs write; README.md
// describes it in prose.
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgapi/msgapi.h"
#include "msgapi/status.h"

// The layout of the records, field by field. These numbers are written to
// disk by every Squish program: they are permanent and must never change.

// Base header: the first 256 bytes of the .sqd.
inline constexpr size_t kSquishBaseLenOffset = 0;  // u16, then 2 reserved bytes
inline constexpr size_t kSquishBaseNumMsgOffset = 4;
inline constexpr size_t kSquishBaseHighMsgOffset = 8;
inline constexpr size_t kSquishBaseSkipMsgOffset = 12;
inline constexpr size_t kSquishBaseHighWaterOffset = 16;
inline constexpr size_t kSquishBaseUidOffset = 20;
inline constexpr size_t kSquishBaseNameOffset = 24;  // 80 bytes, written zero, never read
inline constexpr size_t kSquishBaseNameSize = 80;
inline constexpr size_t kSquishBaseBeginFrameOffset = 104;
inline constexpr size_t kSquishBaseLastFrameOffset = 108;
inline constexpr size_t kSquishBaseFreeFrameOffset = 112;
inline constexpr size_t kSquishBaseLastFreeFrameOffset = 116;
inline constexpr size_t kSquishBaseEndFrameOffset = 120;
inline constexpr size_t kSquishBaseMaxMsgOffset = 124;
inline constexpr size_t kSquishBaseKeepDaysOffset = 128;  // u16
inline constexpr size_t kSquishBaseSzSqhdrOffset = 130;   // u16, then 124 reserved bytes
inline constexpr size_t kSquishBaseHeaderSize = 256;
// Other readers refuse a base whose len is this or more.
inline constexpr size_t kSquishBaseHeaderLenLimit = 1024;

// Frame header, at the frame's offset in the .sqd; every field a u32 but
// the type, and 2 reserved bytes at the end.
inline constexpr size_t kSquishFrameIdOffset = 0;
inline constexpr size_t kSquishFrameNextOffset = 4;
inline constexpr size_t kSquishFramePrevOffset = 8;
inline constexpr size_t kSquishFrameLengthOffset = 12;
inline constexpr size_t kSquishFrameMsgLengthOffset = 16;
inline constexpr size_t kSquishFrameClenOffset = 20;
inline constexpr size_t kSquishFrameTypeOffset = 24;  // u16
inline constexpr size_t kSquishFrameHeaderSize = 28;

// Stored message header (XMSG), at sz_sqhdr bytes into the frame; the
// control information and then the text follow it.
inline constexpr size_t kSquishXmsgAttrOffset = 0;  // u32
inline constexpr size_t kSquishXmsgFromOffset = 4;  // kXmsgFromSize bytes of text
inline constexpr size_t kSquishXmsgToOffset = 40;
inline constexpr size_t kSquishXmsgSubjOffset = 76;
inline constexpr size_t kSquishXmsgOrigOffset = 148;  // address
inline constexpr size_t kSquishXmsgDestOffset = 156;
inline constexpr size_t kSquishXmsgDateWrittenOffset = 164;  // stamp
inline constexpr size_t kSquishXmsgDateArrivedOffset = 168;
inline constexpr size_t kSquishXmsgUtcOfsOffset = 172;   // s16
inline constexpr size_t kSquishXmsgReplyToOffset = 174;  // u32
inline constexpr size_t kSquishXmsgRepliesOffset = 178;  // kXmsgReplies u32
inline constexpr size_t kSquishXmsgUmsgidOffset = 214;
inline constexpr size_t kSquishXmsgFtscDateOffset = 218;  // kXmsgFtscDateSize bytes of text
inline constexpr size_t kSquishXmsgSize = 238;

// An address in the stored message header: four u16.
inline constexpr size_t kSquishAddrZoneOffset = 0;
inline constexpr size_t kSquishAddrNetOffset = 2;
inline constexpr size_t kSquishAddrNodeOffset = 4;
inline constexpr size_t kSquishAddrPointOffset = 6;
inline constexpr size_t kSquishAddrSize = 8;

// Index record: record n - 1 of the .sqi belongs to message n.
inline constexpr size_t kSquishIndexOfsOffset = 0;  // u32 frame offset
inline constexpr size_t kSquishIndexUmsgidOffset = 4;
inline constexpr size_t kSquishIndexHashOffset = 8;
inline constexpr size_t kSquishIndexRecordSize = 12;

static_assert(kSquishBaseNameOffset + kSquishBaseNameSize == kSquishBaseBeginFrameOffset);
static_assert(kSquishBaseSzSqhdrOffset + 2 + 124 == kSquishBaseHeaderSize);
static_assert(kSquishFrameTypeOffset + 2 + 2 == kSquishFrameHeaderSize);
static_assert(kSquishXmsgToOffset == kSquishXmsgFromOffset + kXmsgFromSize);
static_assert(kSquishXmsgSubjOffset == kSquishXmsgToOffset + kXmsgToSize);
static_assert(kSquishXmsgOrigOffset == kSquishXmsgSubjOffset + kXmsgSubjSize);
static_assert(kSquishXmsgRepliesOffset + 4 * kXmsgReplies == kSquishXmsgUmsgidOffset);
static_assert(kSquishXmsgFtscDateOffset + kXmsgFtscDateSize == kSquishXmsgSize);
static_assert(kSquishAddrPointOffset + 2 == kSquishAddrSize);
static_assert(kSquishIndexHashOffset + 4 == kSquishIndexRecordSize);

// Values of fields, as permanent as the layout.
inline constexpr uint32_t kSquishFrameId = 0xAFAE4453;
inline constexpr uint16_t kSquishFrameNormal = 0;
inline constexpr uint16_t kSquishFrameFree = 1;

// Readers of other programs refuse bases holding more messages than this.
inline constexpr uint32_t kSquishMaxMessages = 1000000;
// Kept below 2 GiB: some readers take offsets as signed 32-bit numbers.
inline constexpr uint64_t kSquishMaxDataSize = 0x7FFFFFFF;

inline constexpr uint32_t kSquishReceivedHashBit = 0x80000000;

struct SquishBaseHeader {
  uint16_t len;
  uint32_t num_msg;
  uint32_t high_msg;
  uint32_t skip_msg;
  uint32_t high_water;  // a UMSGID, not a message number
  uint32_t uid;         // UMSGID of the next new message
  uint32_t begin_frame;
  uint32_t last_frame;
  uint32_t free_frame;
  uint32_t last_free_frame;
  uint32_t end_frame;
  uint32_t max_msg;
  uint16_t keep_days;
  uint16_t sz_sqhdr;
};

// The decoders read the bytes from `p` up to `limit` (one past the last),
// checking the length first, then a signature, then the fields, and fail
// (MERR_BADF) with the first thing they find wrong; `*out` is set only on
// success. The encoders write a whole record, reserved bytes zero.

// What every Squish program expects of a base nobody has written yet.
SquishBaseHeader squish_fresh_header();
void squish_encode_base_header(const SquishBaseHeader& header, uint8_t* out);
// Also applies squish_check_base_header.
MsgApiStatus squish_decode_base_header(const uint8_t* p, const uint8_t* limit, SquishBaseHeader* out);
// The checks other Squish programs apply before they open a base.
MsgApiStatus squish_check_base_header(const SquishBaseHeader& header);

struct SquishFrameHeader {
  uint32_t id;
  uint32_t next_frame;
  uint32_t prev_frame;
  uint32_t frame_length;  // body capacity, without these 28 bytes
  uint32_t msg_length;    // 238 + clen + text length
  uint32_t clen;
  uint16_t frame_type;
};

void squish_encode_frame_header(const SquishFrameHeader& frame, uint8_t* out);
// The signature is the frame id; any frame type decodes.
MsgApiStatus squish_decode_frame_header(const uint8_t* p, const uint8_t* limit, SquishFrameHeader* out);
// A normal frame whose lengths are consistent with each other.
MsgApiStatus squish_check_message_frame(const SquishFrameHeader& frame);
// A message frame at `ofs` of the base with header `base` that lies wholly
// inside the frames the header counts, with links that stay inside them
// too, and whose message lies inside the `file_bytes` of the .sqd.
MsgApiStatus squish_check_frame_place(const SquishBaseHeader& base, uint32_t ofs,
                                      const SquishFrameHeader& frame, uint64_t file_bytes);

void squish_encode_xmsg(const XMSG& header, uint8_t* out);
MsgApiStatus squish_decode_xmsg(const uint8_t* p, const uint8_t* limit, XMSG* out);

struct SquishIndexRecord {
  uint32_t ofs;  // 0 while the message is not written yet
  uint32_t umsgid;
  uint32_t hash;  // to-name hash, bit 31 = received
};

void squish_encode_index_record(const SquishIndexRecord& record, uint8_t* out);
MsgApiStatus squish_decode_index_record(const uint8_t* p, const uint8_t* limit, SquishIndexRecord* out);

// Hash of the to-name, up to its first NUL, A-Z lowered; bit 31 clear.
uint32_t squish_hash(const char* to_name);
// The index value of a header: the hash plus bit 31 when it is received.
uint32_t squish_index_hash(const XMSG& header);
