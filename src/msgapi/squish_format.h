// The records of a Squish base as pure encode/decode functions over bytes:
// the 256-byte base header of the .sqd, the 28-byte frame header, the
// 238-byte stored message header and the 12-byte .sqi index record, with
// the to-name hash. These sizes and values are fixed by the files other
// programs write and must never change.
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgapi/msgapi.h"

inline constexpr size_t kSquishBaseHeaderSize = 256;
inline constexpr size_t kSquishFrameHeaderSize = 28;
inline constexpr size_t kSquishXmsgSize = 238;
inline constexpr size_t kSquishIndexRecordSize = 12;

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

// What every Squish program expects of a base nobody has written yet.
SquishBaseHeader squish_fresh_header();
void squish_encode_base_header(const SquishBaseHeader& header, uint8_t* out);
SquishBaseHeader squish_decode_base_header(const uint8_t* in);
// The checks other Squish programs apply before they open a base.
bool squish_base_header_valid(const SquishBaseHeader& header);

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
SquishFrameHeader squish_decode_frame_header(const uint8_t* in);
// A normal frame whose lengths are consistent with each other.
bool squish_frame_holds_message(const SquishFrameHeader& frame);

void squish_encode_xmsg(const XMSG& header, uint8_t* out);
XMSG squish_decode_xmsg(const uint8_t* in);

struct SquishIndexRecord {
  uint32_t ofs;  // 0 while the message is not written yet
  uint32_t umsgid;
  uint32_t hash;  // to-name hash, bit 31 = received
};

void squish_encode_index_record(const SquishIndexRecord& record, uint8_t* out);
SquishIndexRecord squish_decode_index_record(const uint8_t* in);

// Hash of the to-name, up to its first NUL, A-Z lowered; bit 31 clear.
uint32_t squish_hash(const char* to_name);
// The index value of a header: the hash plus bit 31 when it is received.
uint32_t squish_index_hash(const XMSG& header);
