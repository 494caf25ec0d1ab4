#include "threads/index_format.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr uint64_t kAreaHash = 0x0123456789abcdefULL;

// All fields follow from the number, so an expected record can be rebuilt from it. Odd numbers get
// a Message-ID hash and even ones 0, so both forms pass through the codec.
IndexRecord sample_record(uint32_t number) {
  return IndexRecord{number, number + 100,
                     DateStamp{0x5a21, static_cast<uint16_t>(0x6000 + number)},
                     index_text_hash("2:250/10 " + std::to_string(number)),
                     number % 2 ? index_text_hash("<" + std::to_string(number) + "@x>") : 0};
}

std::string sample_file(int records) {
  std::string bytes = index_encode_header(kAreaHash);
  // The numbers run 3, 6, 9 and so on: ascending, as decoding demands, but with gaps, since they
  // need not be consecutive.
  for (int i = 1; i <= records; ++i) bytes += index_encode_record(sample_record(i * 3));
  return bytes;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  // The unsigned type keeps c >> 4 within 0 to 15; a negative char would index before the digits.
  for (unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

// Spells out the low byte first without using the codec's own put_u32, so the stored checksum is
// compared with an independent encoding.
std::string le32(uint32_t value) {
  return {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
          static_cast<char>(value >> 24)};
}

// The checksum stands at byte 28 in headers and records alike, so one helper serves both.
uint32_t checksum_of_head(const std::string& block) {
  return index_checksum(reinterpret_cast<const uint8_t*>(block.data()), 28);
}

TEST(IndexFormat, HeaderAndRecordBytes) {
  std::string header = index_encode_header(kAreaHash);
  ASSERT_EQ(header.size(), kIndexHeaderSize);
  // The area hash 0x0123456789abcdef must appear as efcdab8967452301, lowest byte first, and the
  // record size 32 as 20000000.
  EXPECT_EQ(hex(header.substr(0, 28)),
            "4b656c766f546872"
            "01000000"
            "20000000"
            "efcdab8967452301"
            "00000000");
  EXPECT_EQ(header.substr(28), le32(checksum_of_head(header)));
  // The bytes within each larger field differ, so swapped bytes or halves would show in the hex
  // text.
  IndexRecord record{7, 0x01020304, DateStamp{0x1122, 0x3344}, 0x0a0b0c0d0e0f1011ULL, 0};
  std::string bytes = index_encode_record(record);
  ASSERT_EQ(bytes.size(), kIndexRecordSize);
  EXPECT_EQ(hex(bytes.substr(0, 28)),
            "07000000"
            "04030201"
            "22114433"
            "11100f0e0d0c0b0a"
            "0000000000000000");
  EXPECT_EQ(bytes.substr(28), le32(checksum_of_head(bytes)));
}

std::string from_hex(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  return bytes;
}

// An index file as an earlier Kelvo wrote it, for the area
// "$/var/spool/fido/alt.test": it decodes to its records for ever, and the
// same records encode to the same bytes.
TEST(IndexFormat, AFileWrittenBeforeReadsTheSame) {
  const std::string file = from_hex(
      "4b656c766f5468720100000020000000cc29ef8754414c020000000027fa02b1"
      "0100000001000000215a01605962b480399aaaadb3d0d1494ff95fe75547e442"
      "0300000007000000225a0260b7fc36573ddd057a00000000000000005208192b");
  const uint64_t area = 0x024c415487ef29ccULL;
  const std::vector<IndexRecord> records = {
      {1, 1, DateStamp{0x5a21, 0x6001}, index_text_hash("2:250/10 0000cafe"),
       index_text_hash("<x.1@news.example.org>")},
      {3, 7, DateStamp{0x5a22, 0x6002}, index_text_hash("2:250/10.1 1a2b3c4d"), 0},
  };
  IndexContents contents;
  std::string error;
  ASSERT_TRUE(index_decode(file, area, &contents, &error)) << error;
  EXPECT_EQ(contents.records, records);
  EXPECT_EQ(contents.valid_length, file.size());
  EXPECT_EQ(index_encode_header(area) + index_encode_record(records[0]) + index_encode_record(records[1]),
            file);
}

TEST(IndexFormat, TextHashIsFnv1aAndZeroOnlyForNothing) {
  EXPECT_EQ(index_text_hash(""), 0u);
  EXPECT_EQ(index_text_hash("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_NE(index_text_hash("<a@b>"), index_text_hash("<a@c>"));
  EXPECT_EQ(index_checksum(reinterpret_cast<const uint8_t*>("a"), 1), 0xe40c292cu);
}

TEST(IndexFormat, DecodesWhatItEncoded) {
  IndexContents contents;
  std::string error;
  std::string bytes = sample_file(5);
  ASSERT_TRUE(index_decode(bytes, kAreaHash, &contents, &error)) << error;
  ASSERT_EQ(contents.records.size(), 5u);
  // Record i was written with number (i + 1) * 3, since sample_file counts from 1.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(contents.records[i], sample_record((i + 1) * 3));
  EXPECT_EQ(contents.valid_length, bytes.size());
}

TEST(IndexFormat, RefusesHeadersOfOtherFilesAndAreas) {
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t area_hash;
    const char* error;
  };
  std::string versioned = index_encode_header(kAreaHash);
  // Byte 8 is the low byte of the version. The checksum is not renewed, so the fault reported is
  // the checksum and not the version.
  versioned[8] = 2;
  const Case cases[] = {
      {"empty", "", kAreaHash, "header: 0 bytes"},
      {"cut", sample_file(0).substr(0, 31), kAreaHash, "header: 31 bytes"},
      {"another signature", "KelvoThx" + sample_file(0).substr(8), kAreaHash,
       "header: no index signature"},
      {"changed byte", versioned, kAreaHash, "header: checksum"},
      {"another area", sample_file(2), kAreaHash + 1, "header: another area"},
  };
  for (const Case& c : cases) {
    IndexContents contents;
    std::string error;
    EXPECT_FALSE(index_decode(c.bytes, c.area_hash, &contents, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

// A file cut at any length keeps exactly the records that are whole.
TEST(IndexFormat, CutAnywhereKeepsTheWholeRecords) {
  std::string bytes = sample_file(4);
  // Starts at the bare header, because anything shorter is refused outright.
  for (size_t length = kIndexHeaderSize; length <= bytes.size(); ++length) {
    IndexContents contents;
    std::string error;
    ASSERT_TRUE(index_decode(bytes.substr(0, length), kAreaHash, &contents, &error)) << length;
    // The division drops a partial record: at length 100, (100 - 32) / 32 gives 2 whole ones.
    size_t whole = (length - kIndexHeaderSize) / kIndexRecordSize;
    EXPECT_EQ(contents.records.size(), whole) << length;
    EXPECT_EQ(contents.valid_length, kIndexHeaderSize + whole * kIndexRecordSize) << length;
  }
}

// A changed byte is never read as a record: the records before it stay,
// the changed one and all after it go (or the header is refused).
TEST(IndexFormat, AChangedByteEndsTheGoodRecords) {
  std::string bytes = sample_file(4);
  for (size_t at = 0; at < bytes.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string changed = bytes;
      // Flipping one bit is sure to be noticed: each FNV-1a step is an exclusive or and a
      // multiplication by an odd number, both reversible modulo 2^32, so two inputs that differ in
      // one byte cannot share a sum.
      changed[at] = static_cast<char>(changed[at] ^ (1 << bit));
      IndexContents contents;
      std::string error;
      bool decoded = index_decode(changed, kAreaHash, &contents, &error);
      if (at < kIndexHeaderSize) {
        EXPECT_FALSE(decoded) << at;
        continue;
      }
      ASSERT_TRUE(decoded) << at;
      // The records before the changed one remain: a flip at byte 70 lies in the second record,
      // and (70 - 32) / 32 keeps 1.
      EXPECT_EQ(contents.records.size(), (at - kIndexHeaderSize) / kIndexRecordSize) << at;
    }
  }
}

TEST(IndexFormat, ARecordOutOfOrderEndsTheGoodRecords) {
  // All three records carry good checksums, so only the order check can stop at the repeated 5.
  // The 9 behind it is lost as well, although it would be in order after the first 5.
  std::string bytes = index_encode_header(kAreaHash) + index_encode_record(sample_record(5)) +
                      index_encode_record(sample_record(5)) + index_encode_record(sample_record(9));
  IndexContents contents;
  std::string error;
  ASSERT_TRUE(index_decode(bytes, kAreaHash, &contents, &error));
  EXPECT_EQ(contents.records.size(), 1u);
}

}  // namespace
