#include "msgapi/jam_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgapi/testing/area_test_support.h"
#include "support/test_support.h"

namespace {

struct Fixture {
  std::string jhr = testing_support::read_file(area_testing::example_fixture("jam/sample.jhr"));
  std::string jdx = testing_support::read_file(area_testing::example_fixture("jam/sample.jdx"));
};

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Where the fixture's writer put its six headers.
const uint32_t kHeaderOffsets[] = {1024, 1280, 1512, 1756, 1962, 2175};

}  // namespace

TEST(JamCrc, VectorsOfTheFixtureAndOfZlib) {
  struct Case {
    std::string name;
    uint32_t crc;
  };
  const Case cases[] = {
      {"All", 0xC4E78E22},
      {"all", 0xC4E78E22},
      {"ALL", 0xC4E78E22},
      {"Alice Example", 0x03FD6EBD},
      {"\x82\x91\x85\x8C", 0xC7C02F91},  // CP866 capitals stay as they are
      {"", 0xFFFFFFFF},
      {"123456789", 0xCBF43926u ^ 0xFFFFFFFFu},  // zlib's check value, not inverted
  };
  for (const Case& c : cases) EXPECT_EQ(c.crc, jam_crc32(c.name)) << c.name;
}

TEST(JamFormat, FixtureHeaderBlock) {
  Fixture f;
  JamBaseHeader h;
  ASSERT_TRUE(jam_decode_base_header(bytes(f.jhr), bytes(f.jhr) + f.jhr.size(), &h).ok());
  EXPECT_EQ(2u, h.mod_counter);
  EXPECT_EQ(6u, h.active_msgs);
  EXPECT_EQ(0xFFFFFFFFu, h.password_crc);
  EXPECT_EQ(1u, h.base_msg_num);
  uint8_t out[kJamBaseHeaderSize];
  jam_encode_base_header(h, out);
  EXPECT_EQ(f.jhr.substr(0, kJamBaseHeaderSize), std::string(reinterpret_cast<char*>(out), sizeof out));
}

TEST(JamFormat, FixtureHeadersDecodeAndEncodeToTheSameBytes) {
  Fixture f;
  const uint8_t* end = bytes(f.jhr) + f.jhr.size();
  for (size_t i = 0; i < 6; ++i) {
    uint32_t at = kHeaderOffsets[i];
    JamMessageHeader h;
    ASSERT_TRUE(jam_decode_message_header(bytes(f.jhr) + at, end, &h).ok()) << i;
    EXPECT_EQ(i + 1, h.message_number);
    EXPECT_EQ(kJamRevision, h.revision);
    EXPECT_EQ(0xFFFFFFFFu, h.password_crc);
    size_t header_end = at + kJamMsgFixedSize + h.subfield_len;
    EXPECT_EQ(i + 1 < 6 ? kHeaderOffsets[i + 1] : f.jhr.size(), header_end) << "back to back";
    std::vector<JamSubfield> subfields;
    const uint8_t* fields = bytes(f.jhr) + at + kJamMsgFixedSize;
    ASSERT_TRUE(jam_decode_subfields(fields, fields + h.subfield_len, &subfields).ok()) << i;
    ASSERT_GE(subfields.size(), 3u);
    EXPECT_EQ(kJamSenderName, subfields[0].id);
    EXPECT_EQ(kJamReceiverName, subfields[1].id);
    EXPECT_EQ(kJamSubject, subfields[2].id);
    EXPECT_EQ(jam_subfields_size(subfields), h.subfield_len);

    std::string encoded(kJamMsgFixedSize + h.subfield_len, '\0');
    jam_encode_message_header(h, reinterpret_cast<uint8_t*>(encoded.data()));
    jam_encode_subfields(subfields, reinterpret_cast<uint8_t*>(encoded.data()) + kJamMsgFixedSize);
    EXPECT_EQ(f.jhr.substr(at, encoded.size()), encoded) << i;
  }
}

TEST(JamFormat, FixtureMessageOneHasItsKludgesAndEchoLines) {
  Fixture f;
  JamMessageHeader h;
  const uint8_t* p = bytes(f.jhr) + 1024;
  ASSERT_TRUE(jam_decode_message_header(p, bytes(f.jhr) + f.jhr.size(), &h).ok());
  EXPECT_EQ(1709296496u, h.date_written);
  EXPECT_EQ(1709296802u, h.date_processed);
  EXPECT_EQ(0x01000000u, h.attribute);
  EXPECT_EQ(195u, h.text_len);
  EXPECT_EQ(0u, h.text_offset);
  EXPECT_EQ(jam_crc32("2:5020/101 65e1c2a0"), h.msgid_crc);
  EXPECT_EQ(kJamNoCrc, h.reply_crc);
  std::vector<JamSubfield> s;
  ASSERT_TRUE(jam_decode_subfields(p + kJamMsgFixedSize, p + kJamMsgFixedSize + h.subfield_len, &s).ok());
  std::vector<std::pair<uint16_t, std::string>> got;
  for (const JamSubfield& field : s) got.emplace_back(field.id, field.data);
  std::vector<std::pair<uint16_t, std::string>> expected = {
      {kJamSenderName, "Alice Example"},   {kJamReceiverName, "All"},
      {kJamSubject, "Welcome to the sample echo"}, {kJamMsgid, "2:5020/101 65e1c2a0"},
      {kJamPid, "SampleEdit 1.0"},         {kJamFtsKludge, "CHRS: LATIN-1 2"},
      {kJamSeenBy2D, "5020/0 101 102 103"}, {kJamPath2D, "5020/101"}};
  EXPECT_EQ(expected, got);
}

TEST(JamFormat, FixtureIndexPointsToTheHeaders) {
  Fixture f;
  ASSERT_EQ(6 * kJamIndexRecordSize, f.jdx.size());
  const uint32_t crcs[] = {0xC4E78E22, 0x03FD6EBD, 0xC4E78E22, 0x03FD6EBD, 0xC7C02F91, 0xFFFFFFFF};
  for (size_t i = 0; i < 6; ++i) {
    JamIndexRecord r;
    const uint8_t* p = bytes(f.jdx) + i * kJamIndexRecordSize;
    ASSERT_TRUE(jam_decode_index_record(p, bytes(f.jdx) + f.jdx.size(), &r).ok());
    EXPECT_EQ(crcs[i], r.to_crc) << i;
    EXPECT_EQ(kHeaderOffsets[i], r.header_offset) << i;
    EXPECT_FALSE(jam_index_record_empty(r)) << "an empty name's record has a real offset";
    uint8_t out[kJamIndexRecordSize];
    jam_encode_index_record(r, out);
    EXPECT_EQ(f.jdx.substr(i * 8, 8), std::string(reinterpret_cast<char*>(out), 8));
  }
}

TEST(JamFormat, LastReadRecordRoundTrips) {
  JamLastRead r = {jam_crc32("Sysop"), 7, 12, 15};
  uint8_t out[kJamLastReadRecordSize];
  jam_encode_lastread(r, out);
  EXPECT_EQ(7u, out[kJamLastReadUserIdOffset]);
  EXPECT_EQ(12u, out[kJamLastReadLastReadOffset]);
  JamLastRead back;
  ASSERT_TRUE(jam_decode_lastread(out, out + sizeof out, &back).ok());
  EXPECT_EQ(r.user_crc, back.user_crc);
  EXPECT_EQ(r.high_read, back.high_read);
  EXPECT_FALSE(jam_decode_lastread(out, out + 15, &back).ok());
}

TEST(JamFormat, FreshHeaderBlockBytes) {
  uint8_t out[kJamBaseHeaderSize];
  jam_encode_base_header(jam_fresh_header(0x01020304), out);
  std::string expected(kJamBaseHeaderSize, '\0');
  expected.replace(0, 24, std::string("JAM\0\x04\x03\x02\x01\x01\0\0\0\0\0\0\0\xFF\xFF\xFF\xFF\x01\0\0\0", 24));
  EXPECT_EQ(expected, std::string(reinterpret_cast<char*>(out), sizeof out));
}

TEST(JamFormat, DecodersSayWhatIsWrong) {
  Fixture f;
  const uint8_t* p = bytes(f.jhr);
  JamBaseHeader base;
  EXPECT_EQ("header block: 1023 bytes, needs 1024", jam_decode_base_header(p, p + 1023, &base).message());
  std::string other = f.jhr;
  other[0] = 'S';
  EXPECT_EQ("header block: signature 0x004D4153, not 0x004D414A",
            jam_decode_base_header(bytes(other), bytes(other) + other.size(), &base).message());
  other = f.jhr;
  other[kJamBaseBaseMsgNumOffset] = 0;
  EXPECT_EQ(MERR_BADF, jam_decode_base_header(bytes(other), bytes(other) + other.size(), &base).error);

  JamMessageHeader h;
  EXPECT_EQ("message header: 75 bytes, needs 76", jam_decode_message_header(p + 1024, p + 1024 + 75, &h).message());
  other = f.jhr;
  other[1024 + kJamMsgRevisionOffset] = 2;
  EXPECT_EQ("message header: revision 2, not 1",
            jam_decode_message_header(bytes(other) + 1024, bytes(other) + other.size(), &h).message());

  // A subfield whose length runs past the subfields, and one cut in its head.
  const uint8_t* fields = p + 1024 + kJamMsgFixedSize;
  std::vector<JamSubfield> s;
  EXPECT_EQ("subfield: at 0: datlen 13 past SubfieldLen, 12 bytes left",
            jam_decode_subfields(fields, fields + 20, &s).message());
  EXPECT_EQ("subfield: 5 bytes, needs 8", jam_decode_subfields(fields, fields + 5, &s).message());
  EXPECT_TRUE(jam_decode_subfields(fields, fields, &s).ok());
  EXPECT_TRUE(s.empty());
}
