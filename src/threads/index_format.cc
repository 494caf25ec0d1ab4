#include "threads/index_format.h"

#include "msgapi/le_coding.h"
#include "settings/fnv_hash.h"

namespace {

void put_u64(uint8_t* p, uint64_t value) {
  // The low half goes first, which keeps the eight bytes little-endian as a whole.
  put_u32(p, static_cast<uint32_t>(value));
  put_u32(p + 4, static_cast<uint32_t>(value >> 32));
}

uint64_t get_u64(const uint8_t* p) {
  // Both halves are widened before the shift; shifting a 32-bit value by 32 would be undefined.
  return uint64_t{get_u32(p)} | (uint64_t{get_u32(p + 4)} << 32);
}

const uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

// Sums the bytes before offset and stores the result at offset, so it must run after all other
// fields are filled in.
void put_checksum(std::string& block, size_t offset) {
  auto* p = reinterpret_cast<uint8_t*>(block.data());
  put_u32(p + offset, index_checksum(p, offset));
}

bool checksum_holds(const uint8_t* p, size_t offset) {
  return get_u32(p + offset) == index_checksum(p, offset);
}

IndexRecord record_at(const uint8_t* p) {
  IndexRecord record;
  record.number = get_u32(p + kRecordNumberOffset);
  record.uid = get_u32(p + kRecordUidOffset);
  record.date_written = get_stamp(p + kRecordDateOffset);
  record.msgid_hash = get_u64(p + kRecordMsgidHashOffset);
  record.message_id_hash = get_u64(p + kRecordMessageIdHashOffset);
  return record;
}

}  // namespace

bool IndexRecord::operator==(const IndexRecord& other) const {
  return number == other.number && uid == other.uid &&
         date_written.date == other.date_written.date &&
         date_written.time == other.date_written.time && msgid_hash == other.msgid_hash &&
         message_id_hash == other.message_id_hash;
}

std::string index_header_fault(std::string_view bytes, uint64_t area_hash) {
  if (bytes.size() < kIndexHeaderSize) return "header: " + std::to_string(bytes.size()) + " bytes";
  const uint8_t* p = bytes_of(bytes);
  if (bytes.substr(0, kIndexMagic.size()) != kIndexMagic) return "header: no index signature";
  if (!checksum_holds(p, kIndexHeaderChecksumOffset)) return "header: checksum";
  if (get_u32(p + kIndexVersionOffset) != kIndexVersion)
    return "header: version " + std::to_string(get_u32(p + kIndexVersionOffset));
  if (get_u32(p + kIndexRecordSizeOffset) != kIndexRecordSize)
    return "header: record size " + std::to_string(get_u32(p + kIndexRecordSizeOffset));
  if (get_u64(p + kIndexAreaHashOffset) != area_hash) return "header: another area";
  return "";
}

std::optional<IndexRecord> index_decode_record(std::string_view bytes) {
  if (bytes.size() < kIndexRecordSize || !checksum_holds(bytes_of(bytes), kRecordChecksumOffset))
    return std::nullopt;
  return record_at(bytes_of(bytes));
}

uint64_t index_text_hash(std::string_view text) {
  if (text.empty()) return 0;
  uint64_t hash = fnv1a_64(text);
  return hash == 0 ? 1 : hash;
}

uint32_t index_checksum(const uint8_t* data, size_t size) {
  return fnv1a_32(std::string_view(reinterpret_cast<const char*>(data), size));
}

std::string index_encode_header(uint64_t area_hash) {
  // The zero fill also supplies bytes 24 to 27, which no field sets but the checksum covers.
  std::string block(kIndexHeaderSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(block.data());
  block.replace(0, kIndexMagic.size(), kIndexMagic);
  put_u32(p + kIndexVersionOffset, kIndexVersion);
  put_u32(p + kIndexRecordSizeOffset, kIndexRecordSize);
  put_u64(p + kIndexAreaHashOffset, area_hash);
  put_checksum(block, kIndexHeaderChecksumOffset);
  return block;
}

std::string index_encode_record(const IndexRecord& record) {
  std::string block(kIndexRecordSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(block.data());
  put_u32(p + kRecordNumberOffset, record.number);
  put_u32(p + kRecordUidOffset, record.uid);
  put_stamp(p + kRecordDateOffset, record.date_written);
  put_u64(p + kRecordMsgidHashOffset, record.msgid_hash);
  put_u64(p + kRecordMessageIdHashOffset, record.message_id_hash);
  put_checksum(block, kRecordChecksumOffset);
  return block;
}

bool index_decode(std::string_view bytes, uint64_t area_hash, IndexContents* contents,
                  std::string* error) {
  *contents = IndexContents{};
  *error = index_header_fault(bytes, area_hash);
  if (!error->empty()) return false;
  size_t at = kIndexHeaderSize;
  for (; at + kIndexRecordSize <= bytes.size(); at += kIndexRecordSize) {
    std::optional<IndexRecord> record = index_decode_record(bytes.substr(at));
    if (!record || (!contents->records.empty() && record->number <= contents->records.back().number))
      break;
    contents->records.push_back(*record);
  }
  contents->valid_length = at;
  return true;
}
