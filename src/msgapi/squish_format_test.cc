#include "msgapi/squish_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "msgapi/test_vectors.h"

namespace {

std::string bytes_of(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

}  // namespace

TEST(SquishHash, VectorsOfTheFormatNotes) {
  struct Case {
    const char* name;
    uint32_t hash;
  };
  const Case cases[] = {
      {"All", 0x0000682C},           {"all", 0x0000682C},
      {"ALL", 0x0000682C},           {"Sysop", 0x007B0A60},
      {"John Q Public", 0x777F97F3}, {"Kelvo Gateway", 0x7DCBDDF9},
      {"Alice Example", 0x6CF0D865}, {"Sysop Example", 0x7FF06775},
      {"abcdefghijklmnop", 0x0BD01060}, {"\xC4\xD6\xDC", 0x0000D23C},
      {"", 0x00000000},
  };
  for (const Case& c : cases) EXPECT_EQ(c.hash, squish_hash(c.name)) << c.name;
}

TEST(SquishHash, ReceivedBitGoesIntoBit31) {
  XMSG x = {};
  std::strcpy(x.to, "All");
  EXPECT_EQ(0x0000682Cu, squish_index_hash(x));
  x.attr = MSGREAD;
  EXPECT_EQ(0x8000682Cu, squish_index_hash(x));
}

TEST(SquishHash, NameFillingTheWholeFieldStopsAtItsEnd) {
  char to[kXmsgToSize];
  std::memset(to, 'a', sizeof to);  // no NUL inside the 36 bytes
  EXPECT_EQ(squish_hash(std::string(36, 'a').c_str()), squish_hash(to));
}

TEST(SquishFormat, FreshBaseHeaderBytes) {
  uint8_t out[kSquishBaseHeaderSize];
  squish_encode_base_header(squish_fresh_header(), out);
  std::string expected(256, '\0');
  expected[0x01] = 0x01;  // len 256
  expected[0x14] = 0x01;  // uid 1
  expected[0x79] = 0x01;  // end_frame 256
  expected[0x82] = 0x1C;  // sz_sqhdr 28
  EXPECT_EQ(expected, bytes_of(out, sizeof out));
  EXPECT_TRUE(squish_base_header_valid(squish_fresh_header()));
}

TEST(SquishFormat, OneMessageRecordsMatchTheWorkedExample) {
  const std::string sqd = test_vectors::squish_one_message_sqd();
  ASSERT_EQ(625u, sqd.size());
  const uint8_t* p = reinterpret_cast<const uint8_t*>(sqd.data());

  SquishBaseHeader base = squish_decode_base_header(p);
  EXPECT_EQ(1u, base.num_msg);
  EXPECT_EQ(2u, base.uid);
  EXPECT_EQ(0x271u, base.end_frame);
  uint8_t base_out[kSquishBaseHeaderSize];
  squish_encode_base_header(base, base_out);
  EXPECT_EQ(sqd.substr(0, 256), bytes_of(base_out, sizeof base_out));

  SquishFrameHeader frame = squish_decode_frame_header(p + 256);
  EXPECT_TRUE(squish_frame_holds_message(frame));
  EXPECT_EQ(341u, frame.msg_length);
  EXPECT_EQ(61u, frame.clen);
  uint8_t frame_out[kSquishFrameHeaderSize];
  squish_encode_frame_header(frame, frame_out);
  EXPECT_EQ(sqd.substr(256, 28), bytes_of(frame_out, sizeof frame_out));

  XMSG expected = test_vectors::example_header();
  expected.attr |= MSGUID;
  expected.umsgid = 1;
  uint8_t xmsg_out[kSquishXmsgSize];
  squish_encode_xmsg(expected, xmsg_out);
  EXPECT_EQ(sqd.substr(284, 238), bytes_of(xmsg_out, sizeof xmsg_out));
  XMSG back = squish_decode_xmsg(p + 284);
  EXPECT_EQ(0x00020108u, back.attr);
  EXPECT_STREQ("jdoe (John Doe)", back.from);
  EXPECT_EQ(10, back.orig.node);
  EXPECT_EQ(0x5166, back.date_written.time);
  EXPECT_STREQ("21 Dec 98  10:11:12", back.ftsc_date);

  uint8_t idx_out[kSquishIndexRecordSize];
  squish_encode_index_record({0x100, 1, squish_index_hash(back)}, idx_out);
  EXPECT_EQ(test_vectors::squish_one_message_sqi(), bytes_of(idx_out, sizeof idx_out));
}

TEST(SquishFormat, BaseHeaderChecksOfOtherReaders) {
  struct Case {
    const char* what;
    void (*spoil)(SquishBaseHeader&);
  };
  const Case cases[] = {
      {"len below 256", [](SquishBaseHeader& h) { h.len = 255; }},
      {"len 1024", [](SquishBaseHeader& h) { h.len = 1024; }},
      {"num_msg above high_msg", [](SquishBaseHeader& h) { h.num_msg = 1; }},
      {"num_msg above uid + 1", [](SquishBaseHeader& h) { h.num_msg = h.high_msg = 3; }},
      {"too many messages", [](SquishBaseHeader& h) { h.num_msg = h.high_msg = h.uid = 1000001; }},
      {"begin past end", [](SquishBaseHeader& h) { h.begin_frame = 257; }},
      {"last past end", [](SquishBaseHeader& h) { h.last_frame = 257; }},
      {"free past end", [](SquishBaseHeader& h) { h.free_frame = 257; }},
      {"last free past end", [](SquishBaseHeader& h) { h.last_free_frame = 257; }},
      {"end_frame 0", [](SquishBaseHeader& h) { h.end_frame = 0; }},
      {"frame header size 0", [](SquishBaseHeader& h) { h.sz_sqhdr = 0; }},
  };
  for (const Case& c : cases) {
    SquishBaseHeader h = squish_fresh_header();
    c.spoil(h);
    EXPECT_FALSE(squish_base_header_valid(h)) << c.what;
  }
}

TEST(SquishFormat, FrameChecks) {
  SquishFrameHeader good = {kSquishFrameId, 0, 0, 300, 300, 62, kSquishFrameNormal};
  EXPECT_TRUE(squish_frame_holds_message(good));
  SquishFrameHeader f = good;
  f.id ^= 1;
  EXPECT_FALSE(squish_frame_holds_message(f)) << "signature";
  f = good;
  f.frame_type = kSquishFrameFree;
  EXPECT_FALSE(squish_frame_holds_message(f)) << "free frame";
  f = good;
  f.msg_length = 301;
  EXPECT_FALSE(squish_frame_holds_message(f)) << "msg_length past frame_length";
  f = good;
  f.msg_length = 237;
  EXPECT_FALSE(squish_frame_holds_message(f)) << "shorter than the header";
  f = good;
  f.clen = 63;
  EXPECT_FALSE(squish_frame_holds_message(f)) << "clen past msg_length";
}
