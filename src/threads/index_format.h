// The thread index file of one area, as bytes. It lives in the home
// directory, not beside the area, so that no tosser or reader meets a
// file it does not know. The file only speeds the search up: every hit is
// checked against the area, and a file that does not decode is rebuilt.
//
//   header, 32 bytes:
//     0  8  magic "KelvoThr"
//     8  4  version, 1
//    12  4  record size, 32
//    16  8  area hash: FNV-1a of the area path as kelvo.cfg names it
//    24  4  zero
//    28  4  checksum: FNV-1a (32 bits) of bytes 0 to 27
//   then one record of 32 bytes per message of the area, by ascending
//   number:
//     0  4  message number
//     4  4  UMSGID (Squish) or file number (*.MSG)
//     8  4  date written: date word, time word
//    12  8  text hash of its MSGID, 0 for none
//    20  8  text hash of its Message-ID (RFC-Message-ID kludges), 0 for none
//    28  4  checksum: FNV-1a (32 bits) of bytes 0 to 27
//
// All fields are little-endian; the numbers are permanent. New messages
// are appended as records, so a killed writer leaves at most a torn last
// record, which decoding drops with everything after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "msgapi/msgapi.h"

inline constexpr std::string_view kIndexMagic = "KelvoThr";
inline constexpr uint32_t kIndexVersion = 1;
inline constexpr size_t kIndexHeaderSize = 8 + 4 + 4 + 8 + 4 + 4;
inline constexpr size_t kIndexRecordSize = 4 + 4 + 4 + 8 + 8 + 4;

inline constexpr size_t kIndexVersionOffset = 8;
inline constexpr size_t kIndexRecordSizeOffset = 12;
inline constexpr size_t kIndexAreaHashOffset = 16;
inline constexpr size_t kIndexHeaderChecksumOffset = 28;

inline constexpr size_t kRecordNumberOffset = 0;
inline constexpr size_t kRecordUidOffset = 4;
inline constexpr size_t kRecordDateOffset = 8;
inline constexpr size_t kRecordMsgidHashOffset = 12;
inline constexpr size_t kRecordMessageIdHashOffset = 20;
inline constexpr size_t kRecordChecksumOffset = 28;

// What the index knows of one message: enough to find candidates, never
// enough to use one without reading the message.
struct IndexRecord {
  uint32_t number = 0;
  uint32_t uid = 0;
  DateStamp date_written{};
  uint64_t msgid_hash = 0;
  uint64_t message_id_hash = 0;

  bool operator==(const IndexRecord& other) const;
};

// The 64-bit FNV-1a hash of a text, 0 for the empty text and never 0 for
// another (1 stands in).
uint64_t index_text_hash(std::string_view text);

// The 32-bit FNV-1a hash of bytes: the checksums.
uint32_t index_checksum(const uint8_t* data, size_t size);

std::string index_encode_header(uint64_t area_hash);
std::string index_encode_record(const IndexRecord& record);

// What is wrong with the header at the start of `bytes`, or "" for a good
// header of `area_hash`.
std::string index_header_fault(std::string_view bytes, uint64_t area_hash);

// The record in the first kIndexRecordSize bytes of `bytes`; none when
// they are fewer or fail the checksum.
std::optional<IndexRecord> index_decode_record(std::string_view bytes);

// What a file holds that can be trusted: its records up to the first that
// is cut short, fails its checksum or does not come after the one before.
struct IndexContents {
  std::vector<IndexRecord> records;
  uint64_t valid_length = 0;  // header and good records, in bytes
};

// Decodes a whole file. False, with `error` saying what is wrong, when its
// header is not an index header of `area_hash`; records that are not good
// end the contents without an error.
bool index_decode(std::string_view bytes, uint64_t area_hash, IndexContents* contents,
                  std::string* error);
