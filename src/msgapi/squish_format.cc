/*
 * Converts the records of a Squish base between byte buffers and structs, and checks that decoded
 * values fit together. Encoders put each field at its fixed offset in a buffer the caller
 * provides; decoders first measure the bytes between the two pointers and only then read. To reach
 * a message, decode the base header, decode the frame header at its offset, run the two frame
 * checks on it, then decode the message header stored behind it. No function keeps state between
 * calls, and a failure comes back as a status whose text names the record and the values that
 * disagree.
 */
#include "msgapi/squish_format.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "msgapi/le_coding.h"

namespace {

void put_netaddr(uint8_t* p, const NETADDR& a) {
  put_u16(p + kSquishAddrZoneOffset, a.zone);
  put_u16(p + kSquishAddrNetOffset, a.net);
  put_u16(p + kSquishAddrNodeOffset, a.node);
  put_u16(p + kSquishAddrPointOffset, a.point);
}

NETADDR get_netaddr(const uint8_t* p) {
  return NETADDR{get_u16(p + kSquishAddrZoneOffset), get_u16(p + kSquishAddrNetOffset),
                 get_u16(p + kSquishAddrNodeOffset), get_u16(p + kSquishAddrPointOffset)};
}

// The caller must already know that 256 bytes are readable, since nothing is measured here. The
// name and the reserved bytes are skipped, so a header that is decoded and encoded again comes out
// with zeros there.
SquishBaseHeader base_header_fields(const uint8_t* in) {
  SquishBaseHeader h;
  h.len = get_u16(in + kSquishBaseLenOffset);
  h.num_msg = get_u32(in + kSquishBaseNumMsgOffset);
  h.high_msg = get_u32(in + kSquishBaseHighMsgOffset);
  h.skip_msg = get_u32(in + kSquishBaseSkipMsgOffset);
  h.high_water = get_u32(in + kSquishBaseHighWaterOffset);
  h.uid = get_u32(in + kSquishBaseUidOffset);
  h.begin_frame = get_u32(in + kSquishBaseBeginFrameOffset);
  h.last_frame = get_u32(in + kSquishBaseLastFrameOffset);
  h.free_frame = get_u32(in + kSquishBaseFreeFrameOffset);
  h.last_free_frame = get_u32(in + kSquishBaseLastFreeFrameOffset);
  h.end_frame = get_u32(in + kSquishBaseEndFrameOffset);
  h.max_msg = get_u32(in + kSquishBaseMaxMsgOffset);
  h.keep_days = get_u16(in + kSquishBaseKeepDaysOffset);
  h.sz_sqhdr = get_u16(in + kSquishBaseSzSqhdrOffset);
  return h;
}

// Taking 64 bits lets u16 and u32 fields, size_t constants and 64-bit frame ends share one
// function without narrowing.
std::string decimal(uint64_t value) { return std::to_string(value); }

// Leading zeros are kept, so a zero id prints as 0x00000000: ten characters and a NUL, which fit
// the 16 bytes.
std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string past_end_frame(const char* field, uint32_t value, uint32_t end_frame) {
  return std::string(field) + " " + decimal(value) + " past end_frame " + decimal(end_frame);
}

// Both bounds are printed as allowed values, so a caller with an exclusive limit passes limit - 1:
// len is reported against 256..1023, not 1024.
std::string outside(const char* field, uint64_t value, uint64_t low, uint64_t high) {
  return std::string(field) + " " + decimal(value) + " outside " + decimal(low) + ".." + decimal(high);
}

// Bytes of a record that the format does not allow: "record: problem".
MsgApiStatus corrupt(const char* record, const std::string& problem) {
  return status_corrupt(std::string(record) + ": " + problem);
}

MsgApiStatus bad_base_header(const std::string& problem) { return corrupt("base header", problem); }
// The frame checks report under "frame" and the decoder under "frame header", so a message tells
// which of the two refused.
MsgApiStatus bad_frame(const std::string& problem) { return corrupt("frame", problem); }

}  // namespace

// An empty base: message counts and frame offsets are 0, and end_frame equals len, the lowest
// value the header check accepts.
SquishBaseHeader squish_fresh_header() {
  SquishBaseHeader h = {};
  h.len = kSquishBaseHeaderSize;
  h.uid = 1;
  h.end_frame = kSquishBaseHeaderSize;
  h.sz_sqhdr = kSquishFrameHeaderSize;
  return h;
}

// Writes the values as they are, without squish_check_base_header; a caller that needs a valid
// base checks first. The memset must precede the fields because it supplies the name and reserved
// bytes.
void squish_encode_base_header(const SquishBaseHeader& h, uint8_t* out) {
  std::memset(out, 0, kSquishBaseHeaderSize);
  put_u16(out + kSquishBaseLenOffset, h.len);
  put_u32(out + kSquishBaseNumMsgOffset, h.num_msg);
  put_u32(out + kSquishBaseHighMsgOffset, h.high_msg);
  put_u32(out + kSquishBaseSkipMsgOffset, h.skip_msg);
  put_u32(out + kSquishBaseHighWaterOffset, h.high_water);
  put_u32(out + kSquishBaseUidOffset, h.uid);
  put_u32(out + kSquishBaseBeginFrameOffset, h.begin_frame);
  put_u32(out + kSquishBaseLastFrameOffset, h.last_frame);
  put_u32(out + kSquishBaseFreeFrameOffset, h.free_frame);
  put_u32(out + kSquishBaseLastFreeFrameOffset, h.last_free_frame);
  put_u32(out + kSquishBaseEndFrameOffset, h.end_frame);
  put_u32(out + kSquishBaseMaxMsgOffset, h.max_msg);
  put_u16(out + kSquishBaseKeepDaysOffset, h.keep_days);
  put_u16(out + kSquishBaseSzSqhdrOffset, h.sz_sqhdr);
}

MsgApiStatus squish_decode_base_header(const uint8_t* p, const uint8_t* limit, SquishBaseHeader* out) {
  size_t have = bytes_until(p, limit);
  if (have < kSquishBaseHeaderSize) return status_truncated("base header", have, kSquishBaseHeaderSize);
  // Decoding into a local keeps *out unchanged when the check below refuses the header.
  SquishBaseHeader h = base_header_fields(p);
  MsgApiStatus checked = squish_check_base_header(h);
  if (checked.ok()) *out = h;
  return checked;
}

// Each check in the order other Squish programs apply them; the first that
// fails is reported.
MsgApiStatus squish_check_base_header(const SquishBaseHeader& h) {
  // Later checks lean on this one: end_frame is compared with len, so len has to be plausible
  // first.
  if (h.len < kSquishBaseHeaderSize || h.len >= kSquishBaseHeaderLenLimit)
    return bad_base_header(outside("len", h.len, kSquishBaseHeaderSize, kSquishBaseHeaderLenLimit - 1));
  if (h.num_msg != h.high_msg)
    return bad_base_header("num_msg " + decimal(h.num_msg) + " is not high_msg " + decimal(h.high_msg));
  // The sum is made in 64 bits because uid 0xFFFFFFFF + 1 would wrap to 0 in 32 and refuse every
  // base with messages. With uid 1, two messages pass and three fail.
  if (h.num_msg > uint64_t{h.uid} + 1)
    return bad_base_header("num_msg " + decimal(h.num_msg) + " above uid " + decimal(h.uid) + " + 1");
  if (h.num_msg > kSquishMaxMessages)
    return bad_base_header("num_msg " + decimal(h.num_msg) + " above " + decimal(kSquishMaxMessages));
  if (h.end_frame < h.len)
    return bad_base_header("end_frame " + decimal(h.end_frame) + " below len " + decimal(h.len));
  // This and the next three tests set only an upper bound, so the 0 of a fresh header passes in
  // each offset.
  if (h.begin_frame > h.end_frame)
    return bad_base_header(past_end_frame("begin_frame", h.begin_frame, h.end_frame));
  if (h.last_frame > h.end_frame)
    return bad_base_header(past_end_frame("last_frame", h.last_frame, h.end_frame));
  if (h.free_frame > h.end_frame)
    return bad_base_header(past_end_frame("free_frame", h.free_frame, h.end_frame));
  if (h.last_free_frame > h.end_frame)
    return bad_base_header(past_end_frame("last_free_frame", h.last_free_frame, h.end_frame));
  // Frame positions are computed with this size, so a value below 28 would place the body inside
  // the frame header's own fields.
  if (h.sz_sqhdr < kSquishFrameHeaderSize || h.sz_sqhdr > kSquishBaseHeaderSize)
    return bad_base_header(outside("sz_sqhdr", h.sz_sqhdr, kSquishFrameHeaderSize, kSquishBaseHeaderSize));
  return status_ok();
}

// The memset provides the 2 reserved bytes after the type, which no put call below covers.
void squish_encode_frame_header(const SquishFrameHeader& f, uint8_t* out) {
  std::memset(out, 0, kSquishFrameHeaderSize);
  put_u32(out + kSquishFrameIdOffset, f.id);
  put_u32(out + kSquishFrameNextOffset, f.next_frame);
  put_u32(out + kSquishFramePrevOffset, f.prev_frame);
  put_u32(out + kSquishFrameLengthOffset, f.frame_length);
  put_u32(out + kSquishFrameMsgLengthOffset, f.msg_length);
  put_u32(out + kSquishFrameClenOffset, f.clen);
  put_u16(out + kSquishFrameTypeOffset, f.frame_type);
}

MsgApiStatus squish_decode_frame_header(const uint8_t* p, const uint8_t* limit, SquishFrameHeader* out) {
  size_t have = bytes_until(p, limit);
  if (have < kSquishFrameHeaderSize) return status_truncated("frame header", have, kSquishFrameHeaderSize);
  uint32_t id = get_u32(p + kSquishFrameIdOffset);
  // Tested before the first write to *out, so bytes that are no frame leave it untouched.
  if (id != kSquishFrameId) return corrupt("frame header", "id " + hex(id) + ", not " + hex(kSquishFrameId));
  out->id = id;
  out->next_frame = get_u32(p + kSquishFrameNextOffset);
  out->prev_frame = get_u32(p + kSquishFramePrevOffset);
  out->frame_length = get_u32(p + kSquishFrameLengthOffset);
  out->msg_length = get_u32(p + kSquishFrameMsgLengthOffset);
  out->clen = get_u32(p + kSquishFrameClenOffset);
  out->frame_type = get_u16(p + kSquishFrameTypeOffset);
  return status_ok();
}

// Establishes that the body can be split by its lengths: 238 bytes of message header, clen bytes
// of control information, the rest text. Where the frame lies is the business of
// squish_check_frame_place.
MsgApiStatus squish_check_message_frame(const SquishFrameHeader& f) {
  if (f.id != kSquishFrameId) return bad_frame("id " + hex(f.id) + ", not " + hex(kSquishFrameId));
  if (f.frame_type != kSquishFrameNormal)
    return bad_frame("frame_type " + decimal(f.frame_type) + ", not a message (" +
                     decimal(kSquishFrameNormal) + ")");
  if (f.msg_length > f.frame_length)
    return bad_frame("msg_length " + decimal(f.msg_length) + " past frame_length " + decimal(f.frame_length));
  if (f.msg_length < kSquishXmsgSize)
    return bad_frame("msg_length " + decimal(f.msg_length) + " shorter than a message header (" +
                     decimal(kSquishXmsgSize) + ")");
  // The test above makes msg_length at least 238; without it this unsigned subtraction could wrap
  // and accept a huge clen. For msg_length 300 the largest clen is 62.
  if (f.clen > f.msg_length - kSquishXmsgSize)
    return bad_frame("clen " + decimal(f.clen) + " past msg_length " + decimal(f.msg_length) + " - " +
                     decimal(kSquishXmsgSize));
  return status_ok();
}

MsgApiStatus squish_check_frame_place(const SquishBaseHeader& h, uint32_t ofs, const SquishFrameHeader& f,
                                      uint64_t file_bytes) {
  // Widened to 64 bits before adding, since two u32 values read from disk could wrap to a small
  // sum. The header size is the base's own sz_sqhdr, which may be more than 28.
  uint64_t end = uint64_t{ofs} + h.sz_sqhdr + f.frame_length;
  uint64_t used_end = uint64_t{ofs} + h.sz_sqhdr + f.msg_length;
  if (ofs < h.len) return bad_frame("starts inside the base header (len " + decimal(h.len) + ")");
  if (end > h.end_frame)
    return bad_frame("ends at " + decimal(end) + ", past end_frame " + decimal(h.end_frame));
  // Only the used part has to be in the file, not the spare capacity. A frame at 256 with capacity
  // 300 and a message of 290 ends at 584, but a file of 574 bytes is enough.
  if (used_end > file_bytes)
    return bad_frame("message ends at " + decimal(used_end) + ", past the end of the file at " +
                     decimal(file_bytes));
  if (f.next_frame > h.end_frame) return bad_frame(past_end_frame("next_frame", f.next_frame, h.end_frame));
  if (f.prev_frame > h.end_frame) return bad_frame(past_end_frame("prev_frame", f.prev_frame, h.end_frame));
  return status_ok();
}

void squish_encode_xmsg(const XMSG& x, uint8_t* out) {
  std::memset(out, 0, kSquishXmsgSize);
  put_u32(out + kSquishXmsgAttrOffset, x.attr);
  put_text(out + kSquishXmsgFromOffset, kXmsgFromSize, x.from);
  put_text(out + kSquishXmsgToOffset, kXmsgToSize, x.to);
  put_text(out + kSquishXmsgSubjOffset, kXmsgSubjSize, x.subj);
  put_netaddr(out + kSquishXmsgOrigOffset, x.orig);
  put_netaddr(out + kSquishXmsgDestOffset, x.dest);
  put_stamp(out + kSquishXmsgDateWrittenOffset, x.date_written);
  put_stamp(out + kSquishXmsgDateArrivedOffset, x.date_arrived);
  // The signed offset is stored as its 16-bit two's complement pattern: -60 becomes 0xFFC4, and
  // the decoder's cast to int16_t turns it back into -60.
  put_u16(out + kSquishXmsgUtcOfsOffset, static_cast<uint16_t>(x.utc_ofs));
  put_u32(out + kSquishXmsgReplyToOffset, x.replyto);
  // The layout asserts fix this at nine entries, the last one at offset 210, directly before
  // umsgid at 214.
  for (size_t i = 0; i < kXmsgReplies; ++i)
    put_u32(out + kSquishXmsgRepliesOffset + sizeof(uint32_t) * i, x.replies[i]);
  put_u32(out + kSquishXmsgUmsgidOffset, x.umsgid);
  put_text(out + kSquishXmsgFtscDateOffset, kXmsgFtscDateSize, x.ftsc_date);
}

MsgApiStatus squish_decode_xmsg(const uint8_t* p, const uint8_t* limit, XMSG* out) {
  size_t have = bytes_until(p, limit);
  if (have < kSquishXmsgSize) return status_truncated("message header", have, kSquishXmsgSize);
  // Writing straight into the caller's struct is fine here: after the length test no step can
  // fail, so *out is never left half filled.
  XMSG& x = *out;
  x.attr = get_u32(p + kSquishXmsgAttrOffset);
  get_text(p + kSquishXmsgFromOffset, kXmsgFromSize, x.from);
  get_text(p + kSquishXmsgToOffset, kXmsgToSize, x.to);
  get_text(p + kSquishXmsgSubjOffset, kXmsgSubjSize, x.subj);
  x.orig = get_netaddr(p + kSquishXmsgOrigOffset);
  x.dest = get_netaddr(p + kSquishXmsgDestOffset);
  x.date_written = get_stamp(p + kSquishXmsgDateWrittenOffset);
  x.date_arrived = get_stamp(p + kSquishXmsgDateArrivedOffset);
  x.utc_ofs = static_cast<int16_t>(get_u16(p + kSquishXmsgUtcOfsOffset));
  x.replyto = get_u32(p + kSquishXmsgReplyToOffset);
  for (size_t i = 0; i < kXmsgReplies; ++i)
    x.replies[i] = get_u32(p + kSquishXmsgRepliesOffset + sizeof(uint32_t) * i);
  x.umsgid = get_u32(p + kSquishXmsgUmsgidOffset);
  get_text(p + kSquishXmsgFtscDateOffset, kXmsgFtscDateSize, x.ftsc_date);
  return status_ok();
}

// Needs no memset, unlike the other encoders, because three u32 fields fill the 12 bytes exactly.
void squish_encode_index_record(const SquishIndexRecord& r, uint8_t* out) {
  put_u32(out + kSquishIndexOfsOffset, r.ofs);
  put_u32(out + kSquishIndexUmsgidOffset, r.umsgid);
  put_u32(out + kSquishIndexHashOffset, r.hash);
}

MsgApiStatus squish_decode_index_record(const uint8_t* p, const uint8_t* limit, SquishIndexRecord* out) {
  size_t have = bytes_until(p, limit);
  if (have < kSquishIndexRecordSize) return status_truncated("index record", have, kSquishIndexRecordSize);
  out->ofs = get_u32(p + kSquishIndexOfsOffset);
  out->umsgid = get_u32(p + kSquishIndexUmsgidOffset);
  out->hash = get_u32(p + kSquishIndexHashOffset);
  return status_ok();
}

// Accepts a name that fills its field without a NUL: the index is tested before the byte is read,
// so at most 36 bytes are touched.
uint32_t squish_hash(const char* to_name) {
  uint32_t h = 0;
  for (size_t i = 0; i < static_cast<size_t>(kXmsgToSize) && to_name[i] != '\0'; ++i) {
    // Through unsigned char, since a plain char may be signed and 0xC4 would then be added as a
    // negative number.
    uint32_t c = static_cast<unsigned char>(to_name[i]);
    // Only ASCII capitals are lowered, independent of locale; other bytes count as they are.
    if (c >= 'A' && c <= 'Z') c += 0x20;
    // For "All" h goes 0x61, 0x67C, 0x682C. Each character moves the earlier ones up a nibble, and
    // what passes bit 31 is dropped.
    h = (h << 4) + c;
    // Seven letters are enough to reach the top nibble. "abcdefg" gives 0x6789ABC7, so top >> 24
    // is 0x60 and h becomes 0x6789ABE7. Clearing the nibble or using XOR would yield values that
    // no longer match stored indexes.
    uint32_t top = h & 0xF0000000u;
    if (top != 0) h |= (top >> 24) | top;  // an OR, and the top nibble stays: not the ELF hash
  }
  // Frees bit 31 for the received flag that squish_index_hash adds.
  return h & 0x7FFFFFFFu;
}

// A search by name has to mask bit 31 of the stored value, because the same name gives 0x0000682C
// before it is received and 0x8000682C after.
uint32_t squish_index_hash(const XMSG& header) {
  uint32_t hash = squish_hash(header.to);
  if (header.attr & MSGREAD) hash |= kSquishReceivedHashBit;
  return hash;
}
