#include "msgapi/squish_format.h"

#include <cstring>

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

SquishBaseHeader squish_decode_base_header(const uint8_t* in) {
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

bool squish_base_header_valid(const SquishBaseHeader& h) {
  uint64_t uid_limit = static_cast<uint64_t>(h.uid) + 1;
  return h.len >= kSquishBaseHeaderSize && h.len < kSquishBaseHeaderLenLimit && h.num_msg == h.high_msg &&
         h.num_msg <= uid_limit && h.num_msg <= kSquishMaxMessages && h.end_frame >= h.len &&
         h.begin_frame <= h.end_frame && h.last_frame <= h.end_frame &&
         h.free_frame <= h.end_frame && h.last_free_frame <= h.end_frame &&
         h.sz_sqhdr >= kSquishFrameHeaderSize && h.sz_sqhdr <= kSquishBaseHeaderSize;
}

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

SquishFrameHeader squish_decode_frame_header(const uint8_t* in) {
  SquishFrameHeader f;
  f.id = get_u32(in + kSquishFrameIdOffset);
  f.next_frame = get_u32(in + kSquishFrameNextOffset);
  f.prev_frame = get_u32(in + kSquishFramePrevOffset);
  f.frame_length = get_u32(in + kSquishFrameLengthOffset);
  f.msg_length = get_u32(in + kSquishFrameMsgLengthOffset);
  f.clen = get_u32(in + kSquishFrameClenOffset);
  f.frame_type = get_u16(in + kSquishFrameTypeOffset);
  return f;
}

bool squish_frame_holds_message(const SquishFrameHeader& f) {
  return f.id == kSquishFrameId && f.frame_type == kSquishFrameNormal &&
         f.msg_length <= f.frame_length && f.msg_length >= kSquishXmsgSize &&
         f.clen <= f.msg_length - kSquishXmsgSize;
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
  put_u16(out + kSquishXmsgUtcOfsOffset, static_cast<uint16_t>(x.utc_ofs));
  put_u32(out + kSquishXmsgReplyToOffset, x.replyto);
  for (size_t i = 0; i < kXmsgReplies; ++i)
    put_u32(out + kSquishXmsgRepliesOffset + sizeof(uint32_t) * i, x.replies[i]);
  put_u32(out + kSquishXmsgUmsgidOffset, x.umsgid);
  put_text(out + kSquishXmsgFtscDateOffset, kXmsgFtscDateSize, x.ftsc_date);
}

XMSG squish_decode_xmsg(const uint8_t* in) {
  XMSG x;
  x.attr = get_u32(in + kSquishXmsgAttrOffset);
  get_text(in + kSquishXmsgFromOffset, kXmsgFromSize, x.from);
  get_text(in + kSquishXmsgToOffset, kXmsgToSize, x.to);
  get_text(in + kSquishXmsgSubjOffset, kXmsgSubjSize, x.subj);
  x.orig = get_netaddr(in + kSquishXmsgOrigOffset);
  x.dest = get_netaddr(in + kSquishXmsgDestOffset);
  x.date_written = get_stamp(in + kSquishXmsgDateWrittenOffset);
  x.date_arrived = get_stamp(in + kSquishXmsgDateArrivedOffset);
  x.utc_ofs = static_cast<int16_t>(get_u16(in + kSquishXmsgUtcOfsOffset));
  x.replyto = get_u32(in + kSquishXmsgReplyToOffset);
  for (size_t i = 0; i < kXmsgReplies; ++i)
    x.replies[i] = get_u32(in + kSquishXmsgRepliesOffset + sizeof(uint32_t) * i);
  x.umsgid = get_u32(in + kSquishXmsgUmsgidOffset);
  get_text(in + kSquishXmsgFtscDateOffset, kXmsgFtscDateSize, x.ftsc_date);
  return x;
}

void squish_encode_index_record(const SquishIndexRecord& r, uint8_t* out) {
  put_u32(out + kSquishIndexOfsOffset, r.ofs);
  put_u32(out + kSquishIndexUmsgidOffset, r.umsgid);
  put_u32(out + kSquishIndexHashOffset, r.hash);
}

SquishIndexRecord squish_decode_index_record(const uint8_t* in) {
  return SquishIndexRecord{get_u32(in + kSquishIndexOfsOffset), get_u32(in + kSquishIndexUmsgidOffset),
                           get_u32(in + kSquishIndexHashOffset)};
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
