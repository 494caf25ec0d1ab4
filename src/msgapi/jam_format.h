// The records of a JAM area as pure encode/decode functions over bytes:
// the 1024-byte header block of the .jhr, the message header (a fixed part
// and its subfields), the 8-byte .jdx index record and the 16-byte .jlr
// lastread record, with the CRC-32 the format keys names and ids by. The
// layout is the one other JAM programs write; README.md describes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "msgapi/status.h"

// The layout of the records, field by field. These numbers are written to
// disk by every JAM program: they are permanent and must never change.

// Header block: the first 1024 bytes of the .jhr; every field a u32.
inline constexpr size_t kJamBaseSignatureOffset = 0;  // "JAM" and a NUL
inline constexpr size_t kJamBaseDateCreatedOffset = 4;
inline constexpr size_t kJamBaseModCounterOffset = 8;
inline constexpr size_t kJamBaseActiveMsgsOffset = 12;
inline constexpr size_t kJamBasePasswordCrcOffset = 16;
inline constexpr size_t kJamBaseBaseMsgNumOffset = 20;  // then 1000 reserved bytes
inline constexpr size_t kJamBaseHeaderSize = 1024;

// Fixed part of a message header, at the header's offset in the .jhr;
// every field a u32 but the two u16 after the signature. The subfields
// follow it directly.
inline constexpr size_t kJamMsgSignatureOffset = 0;
inline constexpr size_t kJamMsgRevisionOffset = 4;      // u16
inline constexpr size_t kJamMsgReservedWordOffset = 6;  // u16
inline constexpr size_t kJamMsgSubfieldLenOffset = 8;
inline constexpr size_t kJamMsgTimesReadOffset = 12;
inline constexpr size_t kJamMsgMsgidCrcOffset = 16;
inline constexpr size_t kJamMsgReplyCrcOffset = 20;
inline constexpr size_t kJamMsgReplyToOffset = 24;
inline constexpr size_t kJamMsgReply1stOffset = 28;
inline constexpr size_t kJamMsgReplyNextOffset = 32;
inline constexpr size_t kJamMsgDateWrittenOffset = 36;
inline constexpr size_t kJamMsgDateReceivedOffset = 40;
inline constexpr size_t kJamMsgDateProcessedOffset = 44;
inline constexpr size_t kJamMsgMessageNumberOffset = 48;
inline constexpr size_t kJamMsgAttributeOffset = 52;
inline constexpr size_t kJamMsgAttribute2Offset = 56;
inline constexpr size_t kJamMsgTextOffsetOffset = 60;
inline constexpr size_t kJamMsgTextLenOffset = 64;
inline constexpr size_t kJamMsgPasswordCrcOffset = 68;
inline constexpr size_t kJamMsgCostOffset = 72;
inline constexpr size_t kJamMsgFixedSize = 76;

// Subfield: its id, a reserved u16, the data length, then the data.
inline constexpr size_t kJamSubfieldLoIdOffset = 0;  // u16
inline constexpr size_t kJamSubfieldHiIdOffset = 2;  // u16
inline constexpr size_t kJamSubfieldDatLenOffset = 4;
inline constexpr size_t kJamSubfieldHeaderSize = 8;

// Index record: record n - BaseMsgNum of the .jdx belongs to message n.
inline constexpr size_t kJamIndexToCrcOffset = 0;
inline constexpr size_t kJamIndexHeaderOffsetOffset = 4;
inline constexpr size_t kJamIndexRecordSize = 8;

// Lastread record, one per user, anywhere in the .jlr.
inline constexpr size_t kJamLastReadUserCrcOffset = 0;
inline constexpr size_t kJamLastReadUserIdOffset = 4;
inline constexpr size_t kJamLastReadLastReadOffset = 8;
inline constexpr size_t kJamLastReadHighReadOffset = 12;
inline constexpr size_t kJamLastReadRecordSize = 16;

static_assert(kJamBaseBaseMsgNumOffset + 4 + 1000 == kJamBaseHeaderSize);
static_assert(kJamMsgCostOffset + 4 == kJamMsgFixedSize);
static_assert(kJamSubfieldDatLenOffset + 4 == kJamSubfieldHeaderSize);
static_assert(kJamIndexHeaderOffsetOffset + 4 == kJamIndexRecordSize);
static_assert(kJamLastReadHighReadOffset + 4 == kJamLastReadRecordSize);

// Values of fields, as permanent as the layout.
inline constexpr uint32_t kJamSignature = 0x004D414A;  // bytes 'J' 'A' 'M' 0
inline constexpr uint16_t kJamRevision = 1;
// The CRC of nothing, and what an unset CRC field holds.
inline constexpr uint32_t kJamNoCrc = 0xFFFFFFFF;
// Both fields of the index record of a number that has no header.
inline constexpr uint32_t kJamNoHeader = 0xFFFFFFFF;

// Subfield ids.
inline constexpr uint16_t kJamOAddress = 0;
inline constexpr uint16_t kJamDAddress = 1;
inline constexpr uint16_t kJamSenderName = 2;
inline constexpr uint16_t kJamReceiverName = 3;
inline constexpr uint16_t kJamMsgid = 4;
inline constexpr uint16_t kJamReplyId = 5;
inline constexpr uint16_t kJamSubject = 6;
inline constexpr uint16_t kJamPid = 7;
inline constexpr uint16_t kJamTrace = 8;
inline constexpr uint16_t kJamFtsKludge = 2000;
inline constexpr uint16_t kJamSeenBy2D = 2001;
inline constexpr uint16_t kJamPath2D = 2002;
inline constexpr uint16_t kJamFlags = 2003;
inline constexpr uint16_t kJamTzUtcInfo = 2004;

// The most data other readers take in a subfield of each kind.
inline constexpr size_t kJamNameDataMax = 100;  // addresses, names, ids, subject
inline constexpr size_t kJamPidDataMax = 40;
inline constexpr size_t kJamKludgeDataMax = 255;

// Attribute bits of a message header.
inline constexpr uint32_t kJamLocal = 0x00000001;
inline constexpr uint32_t kJamInTransit = 0x00000002;
inline constexpr uint32_t kJamPrivate = 0x00000004;
inline constexpr uint32_t kJamRead = 0x00000008;
inline constexpr uint32_t kJamSent = 0x00000010;
inline constexpr uint32_t kJamKillSent = 0x00000020;
inline constexpr uint32_t kJamHold = 0x00000080;
inline constexpr uint32_t kJamCrash = 0x00000100;
inline constexpr uint32_t kJamFileRequest = 0x00001000;
inline constexpr uint32_t kJamFileAttach = 0x00002000;
inline constexpr uint32_t kJamOrphan = 0x00040000;
inline constexpr uint32_t kJamTypeEcho = 0x01000000;
inline constexpr uint32_t kJamTypeNet = 0x02000000;
inline constexpr uint32_t kJamDeleted = 0x80000000;

// Kept below 2 GiB: some readers take offsets as signed 32-bit numbers.
inline constexpr uint64_t kJamMaxFileSize = 0x7FFFFFFF;

struct JamBaseHeader {
  uint32_t date_created;
  uint32_t mod_counter;
  uint32_t active_msgs;
  uint32_t password_crc;
  uint32_t base_msg_num;
};

struct JamMessageHeader {
  uint16_t revision;
  uint32_t subfield_len;
  uint32_t times_read;
  uint32_t msgid_crc;
  uint32_t reply_crc;
  uint32_t reply_to;
  uint32_t reply_1st;
  uint32_t reply_next;
  uint32_t date_written;  // UNIX seconds, of the writer's local time
  uint32_t date_received;
  uint32_t date_processed;
  uint32_t message_number;
  uint32_t attribute;
  uint32_t attribute2;
  uint32_t text_offset;  // in the .jdt
  uint32_t text_len;
  uint32_t password_crc;
  uint32_t cost;
};

struct JamSubfield {
  uint16_t id;
  std::string data;
};

struct JamIndexRecord {
  uint32_t to_crc;
  uint32_t header_offset;
};

struct JamLastRead {
  uint32_t user_crc;
  uint32_t user_id;
  uint32_t last_read;
  uint32_t high_read;
};

// The decoders read the bytes from `p` up to `limit` (one past the last),
// checking the length first, then the signature, then the fields, and fail
// (MERR_BADF) with the first thing they find wrong; `*out` is set only on
// success. The encoders write a whole record, reserved bytes zero.

// The format's CRC-32 of `size` bytes with A-Z lowered first: polynomial
// 0xEDB88320, seed 0xFFFFFFFF, no final inversion (zlib's value XOR
// 0xFFFFFFFF), so that no bytes at all give 0xFFFFFFFF.
uint32_t jam_crc32(const char* bytes, size_t size);
uint32_t jam_crc32(const std::string& bytes);

// A header block as a new area gets it, created at `now` (UNIX seconds).
JamBaseHeader jam_fresh_header(uint32_t now);
void jam_encode_base_header(const JamBaseHeader& header, uint8_t* out);
MsgApiStatus jam_decode_base_header(const uint8_t* p, const uint8_t* limit, JamBaseHeader* out);

void jam_encode_message_header(const JamMessageHeader& header, uint8_t* out);
// The fixed part; its subfield_len is left to jam_decode_subfields.
MsgApiStatus jam_decode_message_header(const uint8_t* p, const uint8_t* limit, JamMessageHeader* out);

// Bytes the subfields take, each with its 8-byte head.
size_t jam_subfields_size(const std::vector<JamSubfield>& subfields);
// Writes them back to back; `out` holds jam_subfields_size bytes.
void jam_encode_subfields(const std::vector<JamSubfield>& subfields, uint8_t* out);
// The subfields of exactly the bytes from `p` to `limit`: each must end
// inside them, and the last end at `limit`.
MsgApiStatus jam_decode_subfields(const uint8_t* p, const uint8_t* limit, std::vector<JamSubfield>* out);

void jam_encode_index_record(const JamIndexRecord& record, uint8_t* out);
MsgApiStatus jam_decode_index_record(const uint8_t* p, const uint8_t* limit, JamIndexRecord* out);
// An index record that belongs to no header.
inline bool jam_index_record_empty(const JamIndexRecord& r) {
  return r.to_crc == kJamNoHeader && r.header_offset == kJamNoHeader;
}

void jam_encode_lastread(const JamLastRead& record, uint8_t* out);
MsgApiStatus jam_decode_lastread(const uint8_t* p, const uint8_t* limit, JamLastRead* out);
