/*
 * Pins the Squish record code to exact bytes, hash values and error texts. Known good records from
 * the test vectors are decoded, compared field by field and encoded again, so a moved offset shows
 * up as a byte difference. The tests of the checks start from a valid struct, spoil it through a
 * small function per case and compare the whole message, which also fixes which check reports
 * first. Truncation and signature tests then feed the decoders damaged input.
 */
#include "msgapi/squish_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "msgapi/testing/test_vectors.h"

namespace {

// Carries the length explicitly because records are full of zero bytes, at which a plain C string
// would stop.
std::string bytes_of(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

}  // namespace

// The first three names differ only in case and must hash alike. The sixteen-letter name runs long
// enough for early letters to be shifted out, and the name of bytes above 0x7F fails if characters
// are added as signed values: 0xC4, 0xD16, 0xD23C.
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

// The same name is hashed twice, and only the attribute changes between the calls, so the two
// results may differ in bit 31 alone.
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
  // The string on the left has its NUL at index 36, just past what the hash may read, so both
  // calls must consume the same 36 letters. Reading further in the bare array would pick up
  // whatever follows it.
  EXPECT_EQ(squish_hash(std::string(36, 'a').c_str()), squish_hash(to));
}

// The expected bytes are written out by hand instead of through the offset constants, so a wrong
// constant cannot cancel itself out. Fields are little-endian: len 256 is 00 01, which puts the 1
// at offset 1, and end_frame at 120 has its 1 at 121.
TEST(SquishFormat, FreshBaseHeaderBytes) {
  uint8_t out[kSquishBaseHeaderSize];
  squish_encode_base_header(squish_fresh_header(), out);
  std::string expected(256, '\0');
  expected[0x01] = 0x01;  // len 256
  expected[0x14] = 0x01;  // uid 1
  expected[0x79] = 0x01;  // end_frame 256
  expected[0x82] = 0x1C;  // sz_sqhdr 28
  EXPECT_EQ(expected, bytes_of(out, sizeof out));
  EXPECT_TRUE(squish_check_base_header(squish_fresh_header()).ok());
}

TEST(SquishFormat, OneMessageRecordsMatchTheWorkedExample) {
  const std::string sqd = test_vectors::squish_one_message_sqd();
  // 256 bytes of base header, 28 of frame header and 341 of message make 625, which is also the
  // end_frame 0x271 expected below.
  ASSERT_EQ(625u, sqd.size());
  const uint8_t* p = reinterpret_cast<const uint8_t*>(sqd.data());
  const uint8_t* end = p + sqd.size();

  SquishBaseHeader base;
  ASSERT_TRUE(squish_decode_base_header(p, end, &base).ok());
  EXPECT_EQ(1u, base.num_msg);
  EXPECT_EQ(2u, base.uid);
  EXPECT_EQ(0x271u, base.end_frame);
  uint8_t base_out[kSquishBaseHeaderSize];
  squish_encode_base_header(base, base_out);
  // Equality over all 256 bytes also requires zeros in the vector's name and reserved areas, since
  // the encoder writes nothing else there.
  EXPECT_EQ(sqd.substr(0, 256), bytes_of(base_out, sizeof base_out));

  SquishFrameHeader frame;
  ASSERT_TRUE(squish_decode_frame_header(p + 256, end, &frame).ok());
  EXPECT_TRUE(squish_check_message_frame(frame).ok());
  // 341 is 238 bytes of message header, 61 of control information and 42 of text.
  EXPECT_EQ(341u, frame.msg_length);
  EXPECT_EQ(61u, frame.clen);
  uint8_t frame_out[kSquishFrameHeaderSize];
  squish_encode_frame_header(frame, frame_out);
  EXPECT_EQ(sqd.substr(256, 28), bytes_of(frame_out, sizeof frame_out));

  // The stored header differs from the example in two fields: it carries a UMSGID, here 1, and the
  // attribute bit MSGUID. This agrees with uid 2 in the base header, the number for the next
  // message.
  XMSG expected = test_vectors::example_header();
  expected.attr |= MSGUID;
  expected.umsgid = 1;
  uint8_t xmsg_out[kSquishXmsgSize];
  squish_encode_xmsg(expected, xmsg_out);
  // The message header starts at 256 + 28 = 284.
  EXPECT_EQ(sqd.substr(284, 238), bytes_of(xmsg_out, sizeof xmsg_out));
  XMSG back;
  ASSERT_TRUE(squish_decode_xmsg(p + 284, end, &back).ok());
  EXPECT_EQ(0x00020108u, back.attr);
  EXPECT_STREQ("jdoe (John Doe)", back.from);
  EXPECT_EQ(10, back.orig.node);
  EXPECT_EQ(0x5166, back.date_written.time);
  EXPECT_STREQ("21 Dec 98  10:11:12", back.ftsc_date);

  uint8_t idx_out[kSquishIndexRecordSize];
  // The record is built from the decoded header, so the index bytes also depend on the to-name and
  // attributes having survived decoding. 0x100 is the offset of the frame, directly behind the
  // base header.
  squish_encode_index_record({0x100, 1, squish_index_hash(back)}, idx_out);
  EXPECT_EQ(test_vectors::squish_one_message_sqi(), bytes_of(idx_out, sizeof idx_out));
  SquishIndexRecord record;
  ASSERT_TRUE(squish_decode_index_record(idx_out, idx_out + sizeof idx_out, &record).ok());
  EXPECT_EQ(0x100u, record.ofs);
  EXPECT_EQ(1u, record.umsgid);
  EXPECT_EQ(0x0000682Cu, record.hash);
}

TEST(SquishFormat, BaseHeaderChecksOfOtherReaders) {
  struct Case {
    const char* what;
    void (*spoil)(SquishBaseHeader&);
    const char* message;
  };
  // Each case must get past all checks before the one it aims at. That is why the count cases
  // raise high_msg together with num_msg, and the case of 1000001 messages raises uid as well;
  // otherwise an earlier check would answer. With len 1024 end_frame is too small too, but len is
  // tested first.
  const Case cases[] = {
      {"len below 256", [](SquishBaseHeader& h) { h.len = 255; }, "base header: len 255 outside 256..1023"},
      {"len 1024", [](SquishBaseHeader& h) { h.len = 1024; }, "base header: len 1024 outside 256..1023"},
      {"num_msg above high_msg", [](SquishBaseHeader& h) { h.num_msg = 1; },
       "base header: num_msg 1 is not high_msg 0"},
      {"num_msg above uid + 1", [](SquishBaseHeader& h) { h.num_msg = h.high_msg = 3; },
       "base header: num_msg 3 above uid 1 + 1"},
      {"too many messages", [](SquishBaseHeader& h) { h.num_msg = h.high_msg = h.uid = 1000001; },
       "base header: num_msg 1000001 above 1000000"},
      {"begin past end", [](SquishBaseHeader& h) { h.begin_frame = 257; },
       "base header: begin_frame 257 past end_frame 256"},
      {"last past end", [](SquishBaseHeader& h) { h.last_frame = 257; },
       "base header: last_frame 257 past end_frame 256"},
      {"free past end", [](SquishBaseHeader& h) { h.free_frame = 257; },
       "base header: free_frame 257 past end_frame 256"},
      {"last free past end", [](SquishBaseHeader& h) { h.last_free_frame = 257; },
       "base header: last_free_frame 257 past end_frame 256"},
      {"end_frame 0", [](SquishBaseHeader& h) { h.end_frame = 0; }, "base header: end_frame 0 below len 256"},
      {"frame header size 0", [](SquishBaseHeader& h) { h.sz_sqhdr = 0; },
       "base header: sz_sqhdr 0 outside 28..256"},
  };
  for (const Case& c : cases) {
    // A new header for each case, so one case's damage cannot reach the next.
    SquishBaseHeader h = squish_fresh_header();
    c.spoil(h);
    MsgApiStatus checked = squish_check_base_header(h);
    EXPECT_FALSE(checked.ok()) << c.what;
    EXPECT_EQ(MERR_BADF, checked.error) << c.what;
    EXPECT_EQ(c.message, checked.message()) << c.what;
    // The decoder applies the same checks to the bytes.
    uint8_t bytes[kSquishBaseHeaderSize];
    // Works for spoilt headers because the encoder stores values without checking them.
    squish_encode_base_header(h, bytes);
    SquishBaseHeader decoded = squish_fresh_header();
    EXPECT_EQ(c.message, squish_decode_base_header(bytes, bytes + sizeof bytes, &decoded).message()) << c.what;
  }
}

TEST(SquishFormat, FrameChecks) {
  // The lengths sit exactly on their limits: msg_length equals frame_length, and clen 62 is all
  // that 300 - 238 leaves, with no text. One more in either field must fail, as the cases with 301
  // and 63 show.
  SquishFrameHeader good = {kSquishFrameId, 0, 0, 300, 300, 62, kSquishFrameNormal};
  EXPECT_TRUE(squish_check_message_frame(good).ok());
  struct Case {
    const char* what;
    void (*spoil)(SquishFrameHeader&);
    const char* message;
  };
  const Case cases[] = {
      {"signature", [](SquishFrameHeader& f) { f.id ^= 1; }, "frame: id 0xAFAE4452, not 0xAFAE4453"},
      {"free frame", [](SquishFrameHeader& f) { f.frame_type = kSquishFrameFree; },
       "frame: frame_type 1, not a message (0)"},
      {"msg_length past frame_length", [](SquishFrameHeader& f) { f.msg_length = 301; },
       "frame: msg_length 301 past frame_length 300"},
      {"shorter than the header", [](SquishFrameHeader& f) { f.msg_length = 237; },
       "frame: msg_length 237 shorter than a message header (238)"},
      {"clen past msg_length", [](SquishFrameHeader& f) { f.clen = 63; },
       "frame: clen 63 past msg_length 300 - 238"},
  };
  for (const Case& c : cases) {
    SquishFrameHeader f = good;
    c.spoil(f);
    MsgApiStatus checked = squish_check_message_frame(f);
    EXPECT_EQ(MERR_BADF, checked.error) << c.what;
    EXPECT_EQ(c.message, checked.message()) << c.what;
  }
}

TEST(SquishFormat, FramePlaceInTheBase) {
  SquishBaseHeader base = squish_fresh_header();
  // Room for two frames of capacity 300, the first at 256..584 and the second at 584..912.
  base.end_frame = 256 + 28 + 300 + 28 + 300;
  const uint64_t file_bytes = base.end_frame;
  // The message uses 290 of the 300 bytes, so the end of the frame (584) and the end of the
  // message (574) can be told apart in the error texts.
  SquishFrameHeader good = {kSquishFrameId, 584, 0, 300, 290, 0, kSquishFrameNormal};
  EXPECT_TRUE(squish_check_frame_place(base, 256, good, file_bytes).ok());
  struct Case {
    const char* what;
    uint32_t ofs;
    void (*spoil)(SquishFrameHeader&);
    uint64_t file_bytes;
    const char* message;
  };
  // The offset 200 case would end at 528, well inside the base, so only its start is wrong. At 584
  // a capacity of 301 gives 584 + 28 + 301 = 913, one byte too many.
  const Case cases[] = {
      {"inside the base header", 200, [](SquishFrameHeader&) {}, file_bytes,
       "frame: starts inside the base header (len 256)"},
      {"past end_frame", 584, [](SquishFrameHeader& f) { f.frame_length = 301; }, file_bytes,
       "frame: ends at 913, past end_frame 912"},
      {"message past the end of the file", 256, [](SquishFrameHeader&) {}, 500,
       "frame: message ends at 574, past the end of the file at 500"},
      {"next link past end_frame", 256, [](SquishFrameHeader& f) { f.next_frame = 913; }, file_bytes,
       "frame: next_frame 913 past end_frame 912"},
      {"previous link past end_frame", 256, [](SquishFrameHeader& f) { f.prev_frame = 1000; }, file_bytes,
       "frame: prev_frame 1000 past end_frame 912"},
  };
  for (const Case& c : cases) {
    SquishFrameHeader f = good;
    c.spoil(f);
    MsgApiStatus checked = squish_check_frame_place(base, c.ofs, f, c.file_bytes);
    EXPECT_EQ(MERR_BADF, checked.error) << c.what;
    EXPECT_EQ(c.message, checked.message()) << c.what;
  }
}

// Every record cut short says which record and how many bytes it had.
TEST(SquishFormat, DecodersReportTruncatedRecords) {
  const std::string sqd = test_vectors::squish_one_message_sqd();
  const std::string sqi = test_vectors::squish_one_message_sqi();
  const uint8_t* data = reinterpret_cast<const uint8_t*>(sqd.data());
  const uint8_t* index = reinterpret_cast<const uint8_t*>(sqi.data());
  struct Case {
    const char* record;
    size_t size;
    // Each wrapper owns its output struct, which lets decoders of four different types share one
    // signature and one loop.
    MsgApiStatus (*decode)(const uint8_t* p, const uint8_t* limit);
    const uint8_t* at;
  };
  // The start addresses follow the layout of the one-message file: base header at 0, frame header
  // at 256, message header at 284.
  const Case cases[] = {
      {"base header", kSquishBaseHeaderSize,
       [](const uint8_t* p, const uint8_t* limit) {
         SquishBaseHeader h;
         return squish_decode_base_header(p, limit, &h);
       },
       data},
      {"frame header", kSquishFrameHeaderSize,
       [](const uint8_t* p, const uint8_t* limit) {
         SquishFrameHeader f;
         return squish_decode_frame_header(p, limit, &f);
       },
       data + 256},
      {"message header", kSquishXmsgSize,
       [](const uint8_t* p, const uint8_t* limit) {
         XMSG x;
         return squish_decode_xmsg(p, limit, &x);
       },
       data + 284},
      {"index record", kSquishIndexRecordSize,
       [](const uint8_t* p, const uint8_t* limit) {
         SquishIndexRecord r;
         return squish_decode_index_record(p, limit, &r);
       },
       index},
  };
  for (const Case& c : cases) {
    // The full size must pass first; this shows that the failures below come from the length and
    // not from the data.
    EXPECT_TRUE(c.decode(c.at, c.at + c.size).ok()) << c.record;
    // Tries each shorter length, including 0. The bytes behind the limit do exist in the vector,
    // so a decoder that ignored its limit would succeed here and be noticed.
    for (size_t have = 0; have < c.size; ++have) {
      MsgApiStatus status = c.decode(c.at, c.at + have);
      EXPECT_EQ(MERR_BADF, status.error) << c.record << " cut to " << have;
      EXPECT_EQ(std::string(c.record) + ": " + std::to_string(have) + " bytes, needs " +
                    std::to_string(c.size),
                status.message());
    }
  }
}

TEST(SquishFormat, FrameHeaderSignatureIsCheckedBeforeItsFields) {
  const std::string sqd = test_vectors::squish_one_message_sqd();
  std::string frame = sqd.substr(256, kSquishFrameHeaderSize);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(frame.data());
  // Flipping one bit in each of the four id bytes in turn proves that the whole id is compared,
  // not just a part of it.
  for (size_t i = 0; i < sizeof(uint32_t); ++i) {
    std::string spoilt = frame;
    spoilt[kSquishFrameIdOffset + i] = static_cast<char>(spoilt[kSquishFrameIdOffset + i] ^ 0x01);
    const uint8_t* q = reinterpret_cast<const uint8_t*>(spoilt.data());
    // Zeroed so that the id test after the call can show that a refused frame wrote nothing into
    // the struct.
    SquishFrameHeader f = {};
    MsgApiStatus status = squish_decode_frame_header(q, q + spoilt.size(), &f);
    EXPECT_EQ(MERR_BADF, status.error) << "byte " << i;
    EXPECT_EQ(0u, f.id) << "nothing decoded from a frame of another id";
  }
  SquishFrameHeader f = {};
  // An id of zero, as in a blank area of a file, must be refused like any other; the text also
  // checks that hex values keep their leading zeros.
  std::string zero_id = frame;
  std::fill(zero_id.begin(), zero_id.begin() + 4, '\0');
  const uint8_t* z = reinterpret_cast<const uint8_t*>(zero_id.data());
  EXPECT_EQ("frame header: id 0x00000000, not 0xAFAE4453",
            squish_decode_frame_header(z, z + zero_id.size(), &f).message());
  // The copies were spoilt, not the original, so it must still decode; this ties the refusals
  // above to the changed id.
  EXPECT_TRUE(squish_decode_frame_header(p, p + frame.size(), &f).ok());
}
