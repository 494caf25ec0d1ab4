/*
 * Checks the *.MSG header conversions and the kludge handling against shared example data and
 * small handmade bodies. The header tests decode, encode and compare all 190 bytes, then try short
 * input and the choice between stamps and ASCII date. The kludge tests cover splitting, joining
 * and the addressing lines in both directions, with the cases that must leave things alone beside
 * those that change them. Each test builds its own input, so their order does not matter.
 */
#include "msgapi/msg_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "msgapi/testing/test_vectors.h"

namespace {

// Points into the string, so it is valid only while that string lives unchanged.
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The result owns its ctrl and keeps no pointer into the body, so a temporary string may be
// passed.
KludgeSplit split_kludges(const std::string& body) {
  return msg_split_kludges(body.data(), body.data() + body.size());
}

}  // namespace

TEST(MsgFormat, HeaderOfTheWorkedExample) {
  std::string file = test_vectors::msg_one_message_file();
  MsgFileHeader h;
  ASSERT_TRUE(msg_decode_header(bytes(file), bytes(file) + file.size(), &h).ok());
  // Fixed values pin the offsets: a round trip alone would still pass if decoding and encoding
  // shared the same wrong one.
  EXPECT_STREQ("jdoe (John Doe)", h.from);
  EXPECT_STREQ("21 Dec 98  10:11:12", h.date);
  EXPECT_EQ(10, h.orig_node);
  EXPECT_EQ(250, h.orig_net);
  EXPECT_EQ(0x0108, h.attr);
  uint8_t out[kMsgHeaderSize];
  msg_encode_header(h, out);
  EXPECT_EQ(file.substr(0, kMsgHeaderSize), std::string(reinterpret_cast<char*>(out), sizeof out));

  // Must start zeroed, because msg_header_from_xmsg leaves the times-read and cost words as it
  // finds them and they are part of the comparison below.
  MsgFileHeader made = {};
  msg_header_from_xmsg(test_vectors::example_header(), made);
  msg_encode_header(made, out);
  EXPECT_EQ(file.substr(0, kMsgHeaderSize), std::string(reinterpret_cast<char*>(out), sizeof out));
}

TEST(MsgFormat, HeaderCutShortSaysHowManyBytesItHad) {
  std::string file = test_vectors::msg_one_message_file();
  // Tries every length from 0 to 189; the full 190 follows after the loop as the first that
  // succeeds.
  for (size_t have = 0; have < kMsgHeaderSize; ++have) {
    MsgFileHeader h = {};
    MsgApiStatus status = msg_decode_header(bytes(file), bytes(file) + have, &h);
    EXPECT_EQ(MERR_BADF, status.error) << have;
    EXPECT_EQ("message header: " + std::to_string(have) + " bytes, needs 190", status.message());
    EXPECT_EQ('\0', h.from[0]) << "nothing decoded from " << have << " bytes";
  }
  MsgFileHeader h;
  EXPECT_TRUE(msg_decode_header(bytes(file), bytes(file) + kMsgHeaderSize, &h).ok());
}

TEST(MsgFormat, DatesComeFromTheAsciiFieldWhenTheStampsAreZonesOrZero) {
  MsgFileHeader h = {};
  // The 19 characters and their NUL fill the 20-byte field exactly.
  std::strcpy(h.date, "02 Mar 24  08:15:30");
  h.stamps[0] = 2;  // FTS-0001 dest zone 2, orig zone 2
  h.stamps[2] = 2;
  XMSG x = msg_header_to_xmsg(h, 2);
  // 2024 is 44 years after 1980, so 44 << 9 is 0x5800, March adds 0x60 and the day 2.
  EXPECT_EQ(0x5862, x.date_written.date);
  // 8 << 11 is 0x4000, 15 minutes add 0x1E0, and 30 seconds are stored halved as 15.
  EXPECT_EQ(0x41EF, x.date_written.time);
  EXPECT_EQ(x.date_written.date, x.date_arrived.date);
  EXPECT_EQ(0, x.orig.point) << "no zone or point taken from those bytes";
}

TEST(MsgFormat, EmptyAsciiDateIsMadeFromTheStamp) {
  XMSG x = test_vectors::example_header();
  // Only the text is cleared; date_written stays and is the source of the expected date.
  std::memset(x.ftsc_date, 0, sizeof x.ftsc_date);
  MsgFileHeader h = {};
  msg_header_from_xmsg(x, h);
  EXPECT_STREQ("21 Dec 98  10:11:12", h.date);
}

TEST(MsgFormat, KludgeSplitFollowsTheReadingRules) {
  struct Case {
    const char* what;
    std::string body;
    std::string ctrl;
    size_t consumed;
  };
  // The last number counts line ends as well: in the first case each kludge takes 6 bytes with its
  // ^A and CR, which makes 12. The NUL case passes its length, 10, so that the string does not
  // stop at the NUL.
  const Case cases[] = {
      {"plain", std::string("\x01" "A: 1\r\x01" "B: 2\rtext\r"), "\x01" "A: 1\x01" "B: 2", 12},
      {"leading and mixed line ends", std::string("\r\n\x01" "A\r\n\x8D\x01" "B\rtext"),
       "\x01" "A\x01" "B", 10},
      {"AREA line without ^A", std::string("AREA:LINUX\r\x01" "A\rtext"), "\x01" "AREA:LINUX\x01" "A",
       14},
      {"no kludges", std::string("text\r"), "", 0},
      {"kludge ended by NUL", std::string("\x01" "A: 1\0tail", 10), "\x01" "A: 1", 5},
      {"kludge at end of file", std::string("\x01" "A: 1"), "\x01" "A: 1", 5},
      {"empty", std::string(), "", 0},
      {"later ^A stays in the text", std::string("text\r\x01PATH: 1\r"), "", 0},
  };
  for (const Case& c : cases) {
    KludgeSplit split = split_kludges(c.body);
    EXPECT_EQ(c.ctrl, split.ctrl) << c.what;
    EXPECT_EQ(c.consumed, split.consumed) << c.what;
  }
}

TEST(MsgFormat, SplitOfEveryPrefixStaysInsideTheBody) {
  std::string file = test_vectors::msg_one_message_file();
  std::string body = file.substr(kMsgHeaderSize);
  // Cuts the body at every point, also in the middle of a kludge, where the scan must stop at
  // limit instead of looking for a line end.
  for (size_t n = 0; n <= body.size(); ++n) {
    KludgeSplit split = split_kludges(body.substr(0, n));
    EXPECT_LE(split.consumed, n);
  }
  KludgeSplit whole = split_kludges(body);
  // The example control information ends in a NUL, which the split never adds.
  EXPECT_EQ(test_vectors::example_ctrl(), whole.ctrl + '\0');
  // The three kludge lines take 26, 17 and 20 bytes, each with its ^A and CR.
  EXPECT_EQ(63u, whole.consumed);
}

TEST(MsgFormat, KludgeLinesOfControlInformation) {
  EXPECT_EQ("\x01MSGID: 2:250/10 00eba820\r\x01PID: Kelvo 0.34\r\x01" "CHARSET: LATIN-1 2\r",
            msg_kludge_lines(test_vectors::example_ctrl()));
  EXPECT_EQ("AREA:X\r\x01" "A\r", msg_kludge_lines("\x01" "AREA:X\x01" "A"));
  EXPECT_EQ("", msg_kludge_lines(std::string(1, '\0')));
  EXPECT_EQ("\x01" "A\r", msg_kludge_lines(std::string("\x01" "A\0\x01" "B", 5)))
      << "nothing after the NUL";
}

TEST(MsgFormat, AddressingKludgesAreTakenOnlyWhenTheyMatch) {
  XMSG x = {};
  x.orig = NETADDR{2, 250, 10, 0};
  x.dest = NETADDR{2, 2, 3, 0};
  std::string ctrl = "\x01INTL 1:2/3 3:250/10\x01" "FMPT 3\x01TOPT 4\x01MSGID: x";
  // Both nets and nodes agree with the header, so the zones 1 and 3 replace the 2s and all three
  // addressing items go, leaving MSGID.
  msg_take_addressing(ctrl, x);
  EXPECT_EQ("\x01MSGID: x", ctrl);
  EXPECT_EQ(1, x.dest.zone);
  EXPECT_EQ(3, x.orig.zone);
  EXPECT_EQ(3, x.orig.point);
  EXPECT_EQ(4, x.dest.point);

  XMSG routed = {};
  routed.orig = NETADDR{2, 250, 10, 0};
  // The header now names 250/1 while INTL names 2/3, as when mail goes through another node, so
  // neither the line nor the zones may change.
  routed.dest = NETADDR{2, 250, 1, 0};
  std::string kept = "\x01INTL 1:2/3 3:250/10";
  msg_take_addressing(kept, routed);
  EXPECT_EQ("\x01INTL 1:2/3 3:250/10", kept) << "a routed message keeps its INTL";
  EXPECT_EQ(2, routed.dest.zone);
}

TEST(MsgFormat, AddressingLinesOnlyWhereNeeded) {
  XMSG x = {};
  x.orig = NETADDR{2, 250, 10, 3};
  x.dest = NETADDR{1, 2, 3, 4};
  // Only the destination zone differs from the default 2, yet the line gives both zones.
  EXPECT_EQ("\x01INTL 1:2/3 2:250/10\r\x01" "FMPT 3\r\x01TOPT 4\r", msg_addressing_lines(x, 2, ""));
  x.orig.point = x.dest.point = 0;
  x.dest.zone = 2;
  EXPECT_EQ("", msg_addressing_lines(x, 2, ""));
  // The zone calls for an INTL line again, so only the one already in ctrl can keep the result
  // empty.
  x.dest.zone = 1;
  EXPECT_EQ("", msg_addressing_lines(x, 2, "\x01INTL 1:2/3 2:250/10")) << "already there";
}

TEST(MsgFormat, HighWaterMarksOfOtherTossersAreRecognised) {
  MsgFileHeader h = {};
  std::strcpy(h.from, "-=|\xFFSquishMail\xFF|=-");
  EXPECT_TRUE(msg_is_high_water_mark(h));
  // Clearing the header between cases makes each result rest on the one field set after it.
  h = {};
  std::strcpy(h.from, "-=|smapi internal|=-");
  EXPECT_TRUE(msg_is_high_water_mark(h));
  h = {};
  // This sender is not among the names compared, so the subject alone has to decide.
  std::strcpy(h.from, "CrashMail II");
  std::strcpy(h.subj, "HighWater mark");
  EXPECT_TRUE(msg_is_high_water_mark(h));
  h = {};
  std::strcpy(h.from, "Alice Example");
  std::strcpy(h.subj, "Welcome to the sample echo");
  EXPECT_FALSE(msg_is_high_water_mark(h));
}
