#include "msgapi/squish_format.h"

#include <cstring>

#include "msgapi/le_coding.h"

// Base header field offsets.
namespace {
constexpr size_t kLen = 0, kNumMsg = 4, kHighMsg = 8, kSkipMsg = 12, kHighWater = 16, kUid = 20,
                 kBeginFrame = 104, kLastFrame = 108, kFreeFrame = 112, kLastFreeFrame = 116,
                 kEndFrame = 120, kMaxMsg = 124, kKeepDays = 128, kSzSqhdr = 130;

// Stored message header field offsets.
constexpr size_t kAttr = 0, kFrom = 4, kTo = 40, kSubj = 76, kOrig = 148, kDest = 156,
                 kDateWritten = 164, kDateArrived = 168, kUtcOfs = 172, kReplyTo = 174,
                 kReplies = 178, kUmsgid = 214, kFtscDate = 218;

void put_netaddr(uint8_t* p, const NETADDR& a) {
  put_u16(p, a.zone);
  put_u16(p + 2, a.net);
  put_u16(p + 4, a.node);
  put_u16(p + 6, a.point);
}

NETADDR get_netaddr(const uint8_t* p) {
  return NETADDR{get_u16(p), get_u16(p + 2), get_u16(p + 4), get_u16(p + 6)};
}

void put_stamp(uint8_t* p, DateStamp s) {
  put_u16(p, s.date);
  put_u16(p + 2, s.time);
}

DateStamp get_stamp(const uint8_t* p) { return DateStamp{get_u16(p), get_u16(p + 2)}; }
}  // namespace

SquishBaseHeader squish_fresh_header() {
  SquishBaseHeader h = {};
  h.len = kSquishBaseHeaderSize;
  h.uid = 1;
  h.end_frame = kSquishBaseHeaderSize;
  h.sz_sqhdr = kSquishFrameHeaderSize;
  return h;
}

void squish_encode_base_header(const SquishBaseHeader& h, uint8_t* out) {
  std::memset(out, 0, kSquishBaseHeaderSize);
  put_u16(out + kLen, h.len);
  put_u32(out + kNumMsg, h.num_msg);
  put_u32(out + kHighMsg, h.high_msg);
  put_u32(out + kSkipMsg, h.skip_msg);
  put_u32(out + kHighWater, h.high_water);
  put_u32(out + kUid, h.uid);
  put_u32(out + kBeginFrame, h.begin_frame);
  put_u32(out + kLastFrame, h.last_frame);
  put_u32(out + kFreeFrame, h.free_frame);
  put_u32(out + kLastFreeFrame, h.last_free_frame);
  put_u32(out + kEndFrame, h.end_frame);
  put_u32(out + kMaxMsg, h.max_msg);
  put_u16(out + kKeepDays, h.keep_days);
  put_u16(out + kSzSqhdr, h.sz_sqhdr);
}

SquishBaseHeader squish_decode_base_header(const uint8_t* in) {
  SquishBaseHeader h;
  h.len = get_u16(in + kLen);
  h.num_msg = get_u32(in + kNumMsg);
  h.high_msg = get_u32(in + kHighMsg);
  h.skip_msg = get_u32(in + kSkipMsg);
  h.high_water = get_u32(in + kHighWater);
  h.uid = get_u32(in + kUid);
  h.begin_frame = get_u32(in + kBeginFrame);
  h.last_frame = get_u32(in + kLastFrame);
  h.free_frame = get_u32(in + kFreeFrame);
  h.last_free_frame = get_u32(in + kLastFreeFrame);
  h.end_frame = get_u32(in + kEndFrame);
  h.max_msg = get_u32(in + kMaxMsg);
  h.keep_days = get_u16(in + kKeepDays);
  h.sz_sqhdr = get_u16(in + kSzSqhdr);
  return h;
}

bool squish_base_header_valid(const SquishBaseHeader& h) {
  uint64_t uid_limit = static_cast<uint64_t>(h.uid) + 1;
  return h.len >= kSquishBaseHeaderSize && h.len < 1024 && h.num_msg == h.high_msg &&
         h.num_msg <= uid_limit && h.num_msg <= kSquishMaxMessages && h.end_frame >= h.len &&
         h.begin_frame <= h.end_frame && h.last_frame <= h.end_frame &&
         h.free_frame <= h.end_frame && h.last_free_frame <= h.end_frame &&
         h.sz_sqhdr >= kSquishFrameHeaderSize && h.sz_sqhdr <= kSquishBaseHeaderSize;
}

void squish_encode_frame_header(const SquishFrameHeader& f, uint8_t* out) {
  std::memset(out, 0, kSquishFrameHeaderSize);
  put_u32(out, f.id);
  put_u32(out + 4, f.next_frame);
  put_u32(out + 8, f.prev_frame);
  put_u32(out + 12, f.frame_length);
  put_u32(out + 16, f.msg_length);
  put_u32(out + 20, f.clen);
  put_u16(out + 24, f.frame_type);
}

SquishFrameHeader squish_decode_frame_header(const uint8_t* in) {
  SquishFrameHeader f;
  f.id = get_u32(in);
  f.next_frame = get_u32(in + 4);
  f.prev_frame = get_u32(in + 8);
  f.frame_length = get_u32(in + 12);
  f.msg_length = get_u32(in + 16);
  f.clen = get_u32(in + 20);
  f.frame_type = get_u16(in + 24);
  return f;
}

bool squish_frame_holds_message(const SquishFrameHeader& f) {
  return f.id == kSquishFrameId && f.frame_type == kSquishFrameNormal &&
         f.msg_length <= f.frame_length && f.msg_length >= kSquishXmsgSize &&
         f.clen <= f.msg_length - kSquishXmsgSize;
}

void squish_encode_xmsg(const XMSG& x, uint8_t* out) {
  std::memset(out, 0, kSquishXmsgSize);
  put_u32(out + kAttr, x.attr);
  put_text(out + kFrom, kXmsgFromSize, x.from);
  put_text(out + kTo, kXmsgToSize, x.to);
  put_text(out + kSubj, kXmsgSubjSize, x.subj);
  put_netaddr(out + kOrig, x.orig);
  put_netaddr(out + kDest, x.dest);
  put_stamp(out + kDateWritten, x.date_written);
  put_stamp(out + kDateArrived, x.date_arrived);
  put_u16(out + kUtcOfs, static_cast<uint16_t>(x.utc_ofs));
  put_u32(out + kReplyTo, x.replyto);
  for (int i = 0; i < kXmsgReplies; ++i) put_u32(out + kReplies + 4 * i, x.replies[i]);
  put_u32(out + kUmsgid, x.umsgid);
  put_text(out + kFtscDate, kXmsgFtscDateSize, x.ftsc_date);
}

XMSG squish_decode_xmsg(const uint8_t* in) {
  XMSG x;
  x.attr = get_u32(in + kAttr);
  get_text(in + kFrom, kXmsgFromSize, x.from);
  get_text(in + kTo, kXmsgToSize, x.to);
  get_text(in + kSubj, kXmsgSubjSize, x.subj);
  x.orig = get_netaddr(in + kOrig);
  x.dest = get_netaddr(in + kDest);
  x.date_written = get_stamp(in + kDateWritten);
  x.date_arrived = get_stamp(in + kDateArrived);
  x.utc_ofs = static_cast<int16_t>(get_u16(in + kUtcOfs));
  x.replyto = get_u32(in + kReplyTo);
  for (int i = 0; i < kXmsgReplies; ++i) x.replies[i] = get_u32(in + kReplies + 4 * i);
  x.umsgid = get_u32(in + kUmsgid);
  get_text(in + kFtscDate, kXmsgFtscDateSize, x.ftsc_date);
  return x;
}

void squish_encode_index_record(const SquishIndexRecord& r, uint8_t* out) {
  put_u32(out, r.ofs);
  put_u32(out + 4, r.umsgid);
  put_u32(out + 8, r.hash);
}

SquishIndexRecord squish_decode_index_record(const uint8_t* in) {
  return SquishIndexRecord{get_u32(in), get_u32(in + 4), get_u32(in + 8)};
}

uint32_t squish_hash(const char* to_name) {
  uint32_t h = 0;
  for (size_t i = 0; i < static_cast<size_t>(kXmsgToSize) && to_name[i] != '\0'; ++i) {
    uint32_t c = static_cast<unsigned char>(to_name[i]);
    if (c >= 'A' && c <= 'Z') c += 0x20;
    h = (h << 4) + c;
    uint32_t top = h & 0xF0000000u;
    if (top != 0) h |= (top >> 24) | top;  // an OR, and the top nibble stays: not the ELF hash
  }
  return h & 0x7FFFFFFFu;
}

uint32_t squish_index_hash(const XMSG& header) {
  uint32_t hash = squish_hash(header.to);
  if (header.attr & MSGREAD) hash |= kSquishReceivedHashBit;
  return hash;
}
