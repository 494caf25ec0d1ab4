#include "msgapi/jam_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "msgapi/ftsc_date.h"
#include "msgapi/testing/area_test_support.h"
#include "msgapi/testing/test_vectors.h"
#include "support/test_support.h"

namespace {

struct FixtureMessage {
  JamMessageHeader header;
  std::vector<JamSubfield> subfields;
  std::string text;
};

std::vector<FixtureMessage> fixture_messages() {
  std::string jhr = testing_support::read_file(area_testing::example_fixture("jam/sample.jhr"));
  std::string jdt = testing_support::read_file(area_testing::example_fixture("jam/sample.jdt"));
  const uint8_t* p = reinterpret_cast<const uint8_t*>(jhr.data());
  std::vector<FixtureMessage> messages;
  for (size_t at = kJamBaseHeaderSize; at < jhr.size();) {
    FixtureMessage m;
    EXPECT_TRUE(jam_decode_message_header(p + at, p + jhr.size(), &m.header).ok());
    const uint8_t* fields = p + at + kJamMsgFixedSize;
    EXPECT_TRUE(jam_decode_subfields(fields, fields + m.header.subfield_len, &m.subfields).ok());
    m.text = jdt.substr(m.header.text_offset, m.header.text_len);
    messages.push_back(m);
    at += kJamMsgFixedSize + m.header.subfield_len;
  }
  return messages;
}

bool same_subfields(const std::vector<JamSubfield>& a, const std::vector<JamSubfield>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].id != b[i].id || a[i].data != b[i].data) return false;
  return true;
}

std::string bytes_of_header(const JamMessageHeader& h) {
  std::string out(kJamMsgFixedSize, '\0');
  jam_encode_message_header(h, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

}  // namespace

// What the library hands out of each fixture message, stored again as a
// new message of an echo area, is what the other writer stored: the same
// subfields in the same order, the same text and the same fixed fields.
TEST(JamMessage, FixtureMessagesStoreAgainAsTheOtherWriterStoredThem) {
  std::vector<FixtureMessage> messages = fixture_messages();
  ASSERT_EQ(6u, messages.size());
  for (const FixtureMessage& m : messages) {
    JamParts parts = jam_parts_from_stored(m.header, m.subfields, m.text);
    JamStoredMessage again = jam_stored_from_parts(parts.header, parts.ctrl, parts.text, true);
    EXPECT_TRUE(same_subfields(m.subfields, again.subfields)) << m.header.message_number;
    EXPECT_EQ(m.text, again.text) << m.header.message_number;
    again.header.message_number = m.header.message_number;
    again.header.text_offset = m.header.text_offset;
    EXPECT_EQ(bytes_of_header(m.header), bytes_of_header(again.header)) << m.header.message_number;
  }
}

TEST(JamMessage, FixtureMessageOneAsTheLibraryHandsItOut) {
  FixtureMessage m = fixture_messages()[0];
  JamParts parts = jam_parts_from_stored(m.header, m.subfields, m.text);
  EXPECT_STREQ("Alice Example", parts.header.from);
  EXPECT_STREQ("All", parts.header.to);
  EXPECT_STREQ("01 Mar 24  12:34:56", parts.header.ftsc_date);
  EXPECT_EQ("2024-03-01 12:40:02", stamp_to_iso(parts.header.date_arrived));
  EXPECT_EQ(0u, parts.header.attr) << "the echo bit has no XMSG counterpart";
  EXPECT_EQ("\x01MSGID: 2:5020/101 65e1c2a0\x01PID: SampleEdit 1.0\x01" "CHRS: LATIN-1 2", parts.ctrl);
  EXPECT_EQ(239u, parts.text.size());
  EXPECT_TRUE(parts.text.ends_with("SEEN-BY: 5020/0 101 102 103\r\x01PATH: 5020/101\r"));
}

TEST(JamMessage, KelvosMessageBecomesSubfieldsAndComesBack) {
  XMSG x = test_vectors::example_header();
  std::string ctrl = test_vectors::example_ctrl() ;
  ctrl.insert(ctrl.size() - 1, "\x01REPLY: 2:250/10 0000abcd\x01INTL 2:250/10 2:250/10\x01" "FLAGS DIR\x01TZUTC: -0500");
  std::string text = std::string("Body\rSEEN-BY: line in the middle\rmore\r--- \r * Origin: x (2:250/10)\r"
                                 "SEEN-BY: 250/10 20\r\x01PATH: 250/10\r") + '\0';
  JamStoredMessage stored = jam_stored_from_parts(x, ctrl, text, true);
  std::vector<std::pair<uint16_t, std::string>> got;
  for (const JamSubfield& s : stored.subfields) got.emplace_back(s.id, s.data);
  std::vector<std::pair<uint16_t, std::string>> expected = {
      {kJamOAddress, "2:250/10"},         {kJamSenderName, "jdoe (John Doe)"},
      {kJamReceiverName, "All"},          {kJamSubject, "Hello"},
      {kJamMsgid, "2:250/10 00eba820"},   {kJamPid, "Kelvo 0.34"},
      {kJamFtsKludge, "CHARSET: LATIN-1 2"}, {kJamReplyId, "2:250/10 0000abcd"},
      {kJamFlags, "DIR"},                 {kJamTzUtcInfo, "-0500"},
      {kJamSeenBy2D, "250/10 20"},        {kJamPath2D, "250/10"}};
  EXPECT_EQ(expected, got);
  EXPECT_EQ("Body\rSEEN-BY: line in the middle\rmore\r--- \r * Origin: x (2:250/10)\r", stored.text)
      << "only the lines that end the text move";
  EXPECT_EQ(jam_crc32("2:250/10 00eba820"), stored.header.msgid_crc);
  EXPECT_EQ(jam_crc32("2:250/10 0000abcd"), stored.header.reply_crc);
  EXPECT_EQ(kJamLocal | kJamSent | kJamTypeEcho, stored.header.attribute);
  EXPECT_EQ(jam_subfields_size(stored.subfields), stored.header.subfield_len);
  EXPECT_EQ(stored.text.size(), stored.header.text_len);

  JamParts back = jam_parts_from_stored(stored.header, stored.subfields, stored.text);
  EXPECT_EQ(0x0108u, back.header.attr);
  EXPECT_EQ(x.orig.net, back.header.orig.net);
  EXPECT_EQ(x.date_written.date, back.header.date_written.date);
  EXPECT_EQ(x.date_written.time, back.header.date_written.time);
  EXPECT_EQ(x.date_arrived.time, back.header.date_arrived.time);
  EXPECT_EQ(std::string("\x01MSGID: 2:250/10 00eba820\x01PID: Kelvo 0.34\x01" "CHARSET: LATIN-1 2"
                        "\x01REPLY: 2:250/10 0000abcd\x01" "FLAGS DIR\x01TZUTC: -0500"),
            back.ctrl);
  EXPECT_EQ(text.substr(0, text.size() - 1), back.text);
}

TEST(JamMessage, DataLongerThanOtherReadersTakeIsKeptAsAKludgeOrCut) {
  XMSG x = {};
  std::string long_id(101, 'i');
  std::string long_pid(41, 'p');
  std::string long_kludge(300, 'k');
  std::string ctrl = "\x01MSGID: " + long_id + "\x01PID: " + long_pid + "\x01X-LONG: " + long_kludge;
  JamStoredMessage stored = jam_stored_from_parts(x, ctrl, "", false);
  ASSERT_EQ(6u, stored.subfields.size());
  EXPECT_EQ(kJamFtsKludge, stored.subfields[3].id);
  EXPECT_EQ("MSGID: " + long_id, stored.subfields[3].data);
  EXPECT_EQ(kJamFtsKludge, stored.subfields[4].id);
  EXPECT_EQ(kJamKludgeDataMax, stored.subfields[5].data.size());
  EXPECT_EQ(kJamNoCrc, stored.header.msgid_crc);
  EXPECT_EQ(0u, stored.header.attribute & kJamTypeEcho);
}

TEST(JamMessage, AttributesMapBothWays) {
  struct Case {
    uint32_t xmsg;
    uint32_t jam;
  };
  const Case cases[] = {{MSGPRIVATE, kJamPrivate}, {MSGCRASH, kJamCrash},   {MSGREAD, kJamRead},
                        {MSGSENT, kJamSent},       {MSGFILE, kJamFileAttach}, {MSGFWD, kJamInTransit},
                        {MSGORPHAN, kJamOrphan},   {MSGKILL, kJamKillSent}, {MSGLOCAL, kJamLocal},
                        {0x0108, kJamLocal | kJamSent}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.jam, jam_attribute_from_xmsg(c.xmsg)) << c.xmsg;
    EXPECT_EQ(c.xmsg, jam_attribute_to_xmsg(c.jam)) << c.xmsg;
  }
  EXPECT_EQ(0u, jam_attribute_to_xmsg(kJamTypeEcho | kJamDeleted));
  EXPECT_EQ(0u, jam_mapped_attributes() & (kJamTypeEcho | kJamDeleted));
}

TEST(JamMessage, DatesAreUnixSecondsOfTheStampsFields) {
  StampFields f = {2024, 3, 1, 12, 34, 56};
  EXPECT_EQ(1709296496u, jam_time_from_stamp(stamp_from_fields(f)));
  EXPECT_EQ("2024-03-01 12:34:56", stamp_to_iso(jam_stamp_from_time(1709296496)));
  EXPECT_EQ("2024-03-01 12:34:56", stamp_to_iso(jam_stamp_from_time(1709296497))) << "seconds halved";
  EXPECT_EQ(315532800u, jam_time_from_stamp(stamp_from_fields({1980, 1, 1, 0, 0, 0})));
  EXPECT_EQ(0u, jam_time_from_stamp(DateStamp{0, 0}));
  EXPECT_EQ(0, jam_stamp_from_time(0).date);
  EXPECT_EQ(0, jam_stamp_from_time(86400).date) << "before 1980 a stamp holds no date";
}

TEST(JamMessage, AddressesOfTheSubfields) {
  EXPECT_EQ("2:250/10", jam_format_address(NETADDR{2, 250, 10, 0}));
  EXPECT_EQ("2:250/10.3", jam_format_address(NETADDR{2, 250, 10, 3}));
  NETADDR a = jam_parse_address("2:5020/101.7@fidonet");
  EXPECT_EQ(2, a.zone);
  EXPECT_EQ(5020, a.net);
  EXPECT_EQ(101, a.node);
  EXPECT_EQ(7, a.point);
  EXPECT_EQ(0, jam_parse_address("2:5020/101@fidonet").point);
  EXPECT_EQ(0, jam_parse_address("nonsense").net);
  EXPECT_EQ(0, jam_parse_address("2:99999/1").net);
}
