#include "msgapi/jam_format.h"

#include <cstdio>
#include <cstring>

#include "msgapi/le_coding.h"
#include "settings/ascii.h"
#include "settings/crc32.h"

namespace {

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

MsgApiStatus corrupt(const char* record, const std::string& problem) {
  return status_corrupt(std::string(record) + ": " + problem);
}

}  // namespace

uint32_t jam_crc32(const char* bytes, size_t size) {
  std::string lower(bytes, size);
  for (char& c : lower) c = ascii_lower(c);
  return ~crc32_of(lower);
}

uint32_t jam_crc32(const std::string& bytes) { return jam_crc32(bytes.data(), bytes.size()); }

JamBaseHeader jam_fresh_header(uint32_t now) {
  // A fresh area counts as changed once, by its making.
  return JamBaseHeader{now, 1, 0, kJamNoCrc, 1};
}

void jam_encode_base_header(const JamBaseHeader& h, uint8_t* out) {
  std::memset(out, 0, kJamBaseHeaderSize);
  put_u32(out + kJamBaseSignatureOffset, kJamSignature);
  put_u32(out + kJamBaseDateCreatedOffset, h.date_created);
  put_u32(out + kJamBaseModCounterOffset, h.mod_counter);
  put_u32(out + kJamBaseActiveMsgsOffset, h.active_msgs);
  put_u32(out + kJamBasePasswordCrcOffset, h.password_crc);
  put_u32(out + kJamBaseBaseMsgNumOffset, h.base_msg_num);
}

MsgApiStatus jam_decode_base_header(const uint8_t* p, const uint8_t* limit, JamBaseHeader* out) {
  size_t have = bytes_until(p, limit);
  if (have < kJamBaseHeaderSize) return status_truncated("header block", have, kJamBaseHeaderSize);
  uint32_t signature = get_u32(p + kJamBaseSignatureOffset);
  if (signature != kJamSignature)
    return corrupt("header block", "signature " + hex(signature) + ", not " + hex(kJamSignature));
  JamBaseHeader h;
  h.date_created = get_u32(p + kJamBaseDateCreatedOffset);
  h.mod_counter = get_u32(p + kJamBaseModCounterOffset);
  h.active_msgs = get_u32(p + kJamBaseActiveMsgsOffset);
  h.password_crc = get_u32(p + kJamBasePasswordCrcOffset);
  h.base_msg_num = get_u32(p + kJamBaseBaseMsgNumOffset);
  // Message numbers start at 1; the lowest must leave room for one.
  if (h.base_msg_num == 0) return corrupt("header block", "BaseMsgNum 0");
  *out = h;
  return status_ok();
}

void jam_encode_message_header(const JamMessageHeader& h, uint8_t* out) {
  std::memset(out, 0, kJamMsgFixedSize);
  put_u32(out + kJamMsgSignatureOffset, kJamSignature);
  put_u16(out + kJamMsgRevisionOffset, h.revision);
  put_u32(out + kJamMsgSubfieldLenOffset, h.subfield_len);
  put_u32(out + kJamMsgTimesReadOffset, h.times_read);
  put_u32(out + kJamMsgMsgidCrcOffset, h.msgid_crc);
  put_u32(out + kJamMsgReplyCrcOffset, h.reply_crc);
  put_u32(out + kJamMsgReplyToOffset, h.reply_to);
  put_u32(out + kJamMsgReply1stOffset, h.reply_1st);
  put_u32(out + kJamMsgReplyNextOffset, h.reply_next);
  put_u32(out + kJamMsgDateWrittenOffset, h.date_written);
  put_u32(out + kJamMsgDateReceivedOffset, h.date_received);
  put_u32(out + kJamMsgDateProcessedOffset, h.date_processed);
  put_u32(out + kJamMsgMessageNumberOffset, h.message_number);
  put_u32(out + kJamMsgAttributeOffset, h.attribute);
  put_u32(out + kJamMsgAttribute2Offset, h.attribute2);
  put_u32(out + kJamMsgTextOffsetOffset, h.text_offset);
  put_u32(out + kJamMsgTextLenOffset, h.text_len);
  put_u32(out + kJamMsgPasswordCrcOffset, h.password_crc);
  put_u32(out + kJamMsgCostOffset, h.cost);
}

MsgApiStatus jam_decode_message_header(const uint8_t* p, const uint8_t* limit, JamMessageHeader* out) {
  size_t have = bytes_until(p, limit);
  if (have < kJamMsgFixedSize) return status_truncated("message header", have, kJamMsgFixedSize);
  uint32_t signature = get_u32(p + kJamMsgSignatureOffset);
  if (signature != kJamSignature)
    return corrupt("message header", "signature " + hex(signature) + ", not " + hex(kJamSignature));
  uint16_t revision = get_u16(p + kJamMsgRevisionOffset);
  // Another revision would lay the fixed part out differently.
  if (revision != kJamRevision)
    return corrupt("message header", "revision " + std::to_string(revision) + ", not " +
                                         std::to_string(kJamRevision));
  JamMessageHeader& h = *out;
  h.revision = revision;
  h.subfield_len = get_u32(p + kJamMsgSubfieldLenOffset);
  h.times_read = get_u32(p + kJamMsgTimesReadOffset);
  h.msgid_crc = get_u32(p + kJamMsgMsgidCrcOffset);
  h.reply_crc = get_u32(p + kJamMsgReplyCrcOffset);
  h.reply_to = get_u32(p + kJamMsgReplyToOffset);
  h.reply_1st = get_u32(p + kJamMsgReply1stOffset);
  h.reply_next = get_u32(p + kJamMsgReplyNextOffset);
  h.date_written = get_u32(p + kJamMsgDateWrittenOffset);
  h.date_received = get_u32(p + kJamMsgDateReceivedOffset);
  h.date_processed = get_u32(p + kJamMsgDateProcessedOffset);
  h.message_number = get_u32(p + kJamMsgMessageNumberOffset);
  h.attribute = get_u32(p + kJamMsgAttributeOffset);
  h.attribute2 = get_u32(p + kJamMsgAttribute2Offset);
  h.text_offset = get_u32(p + kJamMsgTextOffsetOffset);
  h.text_len = get_u32(p + kJamMsgTextLenOffset);
  h.password_crc = get_u32(p + kJamMsgPasswordCrcOffset);
  h.cost = get_u32(p + kJamMsgCostOffset);
  return status_ok();
}

size_t jam_subfields_size(const std::vector<JamSubfield>& subfields) {
  size_t size = 0;
  for (const JamSubfield& s : subfields) size += kJamSubfieldHeaderSize + s.data.size();
  return size;
}

void jam_encode_subfields(const std::vector<JamSubfield>& subfields, uint8_t* out) {
  for (const JamSubfield& s : subfields) {
    put_u16(out + kJamSubfieldLoIdOffset, s.id);
    put_u16(out + kJamSubfieldHiIdOffset, 0);
    put_u32(out + kJamSubfieldDatLenOffset, static_cast<uint32_t>(s.data.size()));
    std::memcpy(out + kJamSubfieldHeaderSize, s.data.data(), s.data.size());
    out += kJamSubfieldHeaderSize + s.data.size();
  }
}

MsgApiStatus jam_decode_subfields(const uint8_t* p, const uint8_t* limit, std::vector<JamSubfield>* out) {
  std::vector<JamSubfield> subfields;
  const uint8_t* at = p;
  while (at < limit) {
    size_t have = bytes_until(at, limit);
    if (have < kJamSubfieldHeaderSize) return status_truncated("subfield", have, kJamSubfieldHeaderSize);
    uint32_t length = get_u32(at + kJamSubfieldDatLenOffset);
    if (length > have - kJamSubfieldHeaderSize)
      return corrupt("subfield", "at " + std::to_string(at - p) + ": datlen " + std::to_string(length) +
                                     " past SubfieldLen, " + std::to_string(have - kJamSubfieldHeaderSize) +
                                     " bytes left");
    const char* data = reinterpret_cast<const char*>(at + kJamSubfieldHeaderSize);
    subfields.push_back(JamSubfield{get_u16(at + kJamSubfieldLoIdOffset), std::string(data, length)});
    at += kJamSubfieldHeaderSize + length;
  }
  *out = std::move(subfields);
  return status_ok();
}

void jam_encode_index_record(const JamIndexRecord& r, uint8_t* out) {
  put_u32(out + kJamIndexToCrcOffset, r.to_crc);
  put_u32(out + kJamIndexHeaderOffsetOffset, r.header_offset);
}

MsgApiStatus jam_decode_index_record(const uint8_t* p, const uint8_t* limit, JamIndexRecord* out) {
  size_t have = bytes_until(p, limit);
  if (have < kJamIndexRecordSize) return status_truncated("index record", have, kJamIndexRecordSize);
  out->to_crc = get_u32(p + kJamIndexToCrcOffset);
  out->header_offset = get_u32(p + kJamIndexHeaderOffsetOffset);
  return status_ok();
}

void jam_encode_lastread(const JamLastRead& r, uint8_t* out) {
  put_u32(out + kJamLastReadUserCrcOffset, r.user_crc);
  put_u32(out + kJamLastReadUserIdOffset, r.user_id);
  put_u32(out + kJamLastReadLastReadOffset, r.last_read);
  put_u32(out + kJamLastReadHighReadOffset, r.high_read);
}

MsgApiStatus jam_decode_lastread(const uint8_t* p, const uint8_t* limit, JamLastRead* out) {
  size_t have = bytes_until(p, limit);
  if (have < kJamLastReadRecordSize) return status_truncated("lastread record", have, kJamLastReadRecordSize);
  out->user_crc = get_u32(p + kJamLastReadUserCrcOffset);
  out->user_id = get_u32(p + kJamLastReadUserIdOffset);
  out->last_read = get_u32(p + kJamLastReadLastReadOffset);
  out->high_read = get_u32(p + kJamLastReadHighReadOffset);
  return status_ok();
}
