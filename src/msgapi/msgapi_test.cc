// The MSGAPI calls as Kelvo makes them, against real files: the exact bytes
// of the format notes' worked examples, round trips, and the argument and
// handle rules.
#include "msgapi/msgapi.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <optional>
#include <string>

#include "msgapi/testing/area_test_support.h"
#include "msgapi/file_io.h"
#include "msgapi/msgapi_info.h"
#include "msgapi/testing/test_vectors.h"
#include "support/test_support.h"

using area_testing::Api;
using area_testing::read_message;
using area_testing::StoredMessage;
using testing_support::TempDir;
using testing_support::file_exists;
using testing_support::read_file;
using testing_support::write_file;

namespace {

// The calls of the message writer: header, control information and the
// total text length first, then the text.
void write_two_calls(HAREA area, const XMSG& header, const std::string& ctrl,
                     const std::string& text) {
  // A new message is asked for with number 0; BadArgumentsAndHandles shows MOPEN_CREATE refusing
  // number 5.
  HMSG m = MsgOpenMsg(area, MOPEN_CREATE, 0);
  ASSERT_NE(nullptr, m);
  // The null text with a nonzero total only announces the length; the library holds the later call
  // to it, as TextLongerThanAnnouncedIsCut checks. An ASSERT that fails here leaves this helper
  // but not the test that called it.
  ASSERT_EQ(0, MsgWriteMsg(m, 0, &header, nullptr, 0, static_cast<uint32_t>(text.size()),
                           static_cast<uint32_t>(ctrl.size()), ctrl.data()));
  ASSERT_EQ(0, MsgWriteMsg(m, 0, nullptr, text.data(), static_cast<uint32_t>(text.size()),
                           static_cast<uint32_t>(text.size()), 0, nullptr));
  ASSERT_EQ(0, MsgCloseMsg(m));
}

void write_example(HAREA area) {
  write_two_calls(area, test_vectors::example_header(), test_vectors::example_ctrl(),
                  test_vectors::example_text());
}

// Sets the sent bit as the outbound scan does: header alone, no text.
void mark_sent(HAREA area, uint32_t number) {
  HMSG m = MsgOpenMsg(area, MOPEN_RW, number);
  ASSERT_NE(nullptr, m);
  XMSG header;
  MsgReadMsg(m, &header, 0, 0, nullptr, 0, nullptr);
  header.attr |= MSGSENT;
  // With zero lengths the write replaces the header and leaves text and control alone; the byte
  // comparisons in the HeaderOnlyRewrite tests hold the library to that.
  EXPECT_EQ(0, MsgWriteMsg(m, 0, &header, nullptr, 0, 0, 0, nullptr));
  EXPECT_EQ(0, MsgCloseMsg(m));
}

}  // namespace

TEST(MsgApiSquish, NewBaseHasTheFreshHeaderAndAnEmptyIndex) {
  TempDir dir;
  Api api;
  // Neither `deep` nor `er` exists yet, so the create mode has to make the parent directories too.
  std::string base = dir.file("deep/er/linux");
  HAREA area = MsgOpenArea(base.c_str(), MSGAREA_CREATE, MSGTYPE_SQUISH);
  ASSERT_NE(nullptr, area);
  EXPECT_EQ(0u, MsgHighMsg(area));
  EXPECT_EQ(0, MsgCloseArea(area));
  std::string expected(256, '\0');
  expected[0x01] = 0x01;
  expected[0x14] = 0x01;
  expected[0x79] = 0x01;
  expected[0x82] = 0x1C;
  EXPECT_EQ(expected, read_file(base + ".sqd"));
  EXPECT_EQ("", read_file(base + ".sqi"));
  EXPECT_FALSE(file_exists(base + ".sql"));
  EXPECT_FALSE(file_exists(base + ".SQD"));
}

TEST(MsgApiSquish, WrittenMessageIsByteForByteTheWorkedExample) {
  TempDir dir;
  Api api;
  std::string base = dir.file("example");
  HAREA area = MsgOpenArea(base.c_str(), MSGAREA_CREATE, MSGTYPE_SQUISH);
  ASSERT_NE(nullptr, area);
  ASSERT_EQ(0, MsgLock(area));
  write_example(area);
  EXPECT_EQ(1u, MsgHighMsg(area));
  ASSERT_EQ(0, MsgUnlock(area));
  ASSERT_EQ(0, MsgCloseArea(area));
  EXPECT_EQ(test_vectors::squish_one_message_sqd(), read_file(base + ".sqd"));
  EXPECT_EQ(test_vectors::squish_one_message_sqi(), read_file(base + ".sqi"));
}

TEST(MsgApiSquish, HeaderOnlyRewriteChangesOneByteAndTheHash) {
  TempDir dir;
  Api api;
  std::string base = dir.file("example");
  write_file(base + ".sqd", test_vectors::squish_one_message_sqd());
  write_file(base + ".sqi", test_vectors::squish_one_message_sqi());
  // The create mode on a base that exists must open it as it is; otherwise the byte comparison at
  // the end would fail.
  HAREA area = MsgOpenArea(base.c_str(), MSGAREA_CREATE, MSGTYPE_SQUISH);
  ASSERT_NE(nullptr, area);
  HMSG m = MsgOpenMsg(area, MOPEN_RW, 1);
  ASSERT_NE(nullptr, m);
  XMSG header;
  MsgReadMsg(m, &header, 0, 0, nullptr, 0, nullptr);
  // Sent goes and received comes: the low attribute byte changes from 0x08 to 0x04, which is the
  // one byte expected at 0x11C.
  header.attr = (header.attr & ~MSGSENT) | MSGREAD;
  EXPECT_EQ(0, MsgWriteMsg(m, 0, &header, nullptr, 0, 0, 0, nullptr));
  EXPECT_EQ(0, MsgCloseMsg(m));
  EXPECT_EQ(0, MsgCloseArea(area));

  std::string expected = test_vectors::squish_one_message_sqd();
  expected[0x11C] = 0x04;
  EXPECT_EQ(expected, read_file(base + ".sqd"));
  // Received also shows in the index as bit 31 of the hash: 0x0000682C becomes 0x8000682C, stored
  // low byte first as 2C 68 00 80.
  EXPECT_EQ(test_vectors::from_hex_dump("0000  00 01 00 00 01 00 00 00 2C 68 00 80"),
            read_file(base + ".sqi"));
}

TEST(MsgApiSquish, RewriteKeepsTheUmsgidEvenWhenTheCallerClearsIt) {
  TempDir dir;
  Api api;
  std::string base = dir.file("example");
  write_file(base + ".sqd", test_vectors::squish_one_message_sqd());
  write_file(base + ".sqi", test_vectors::squish_one_message_sqi());
  HAREA area = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
  HMSG m = MsgOpenMsg(area, MOPEN_RW, 1);
  ASSERT_NE(nullptr, m);
  XMSG header;
  MsgReadMsg(m, &header, 0, 0, nullptr, 0, nullptr);
  // The caller hands back a header without its number. The file must still come out unchanged, so
  // the library has to put both the flag and the umsgid back itself.
  header.attr &= ~MSGUID;
  header.umsgid = 0;
  EXPECT_EQ(0, MsgWriteMsg(m, 0, &header, nullptr, 0, 0, 0, nullptr));
  MsgCloseMsg(m);
  MsgCloseArea(area);
  EXPECT_EQ(test_vectors::squish_one_message_sqd(), read_file(base + ".sqd"));
}

TEST(MsgApiSquish, RoundTripOfManyMessagesAndTheSentBit) {
  TempDir dir;
  Api api;
  std::string base = dir.file("rt");
  HAREA area = MsgOpenArea(base.c_str(), MSGAREA_CREATE, MSGTYPE_SQUISH);
  ASSERT_NE(nullptr, area);
  ASSERT_EQ(0, MsgLock(area));
  for (int i = 1; i <= 20; ++i) {
    XMSG header = test_vectors::example_header();
    header.attr = MSGLOCAL;
    std::snprintf(header.subj, sizeof header.subj, "number %d", i);
    std::string text = "text " + std::to_string(i) + std::string(i * 50, 'x') + '\r' + '\0';
    write_two_calls(area, header, test_vectors::example_ctrl(), text);
  }
  EXPECT_EQ(20u, MsgHighMsg(area));
  mark_sent(area, 7);
  ASSERT_EQ(0, MsgUnlock(area));
  ASSERT_EQ(0, MsgCloseArea(area));

  area = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
  ASSERT_NE(nullptr, area);
  EXPECT_EQ(nullptr, MsgOpenMsg(area, MOPEN_RW, 0)) << "number 0 never opens";
  EXPECT_EQ(nullptr, MsgOpenMsg(area, MOPEN_RW, 21));
  EXPECT_EQ(MERR_NOENT, msgapierr);
  for (uint32_t n = 1; n <= 20; ++n) {
    std::optional<StoredMessage> read = read_message(area, n);
    ASSERT_TRUE(read) << n;
    const StoredMessage& r = *read;
    EXPECT_EQ("number " + std::to_string(n), r.header.subj);
    EXPECT_EQ(test_vectors::example_ctrl(), r.ctrl);
    std::string text = "text " + std::to_string(n) + std::string(n * 50, 'x') + '\r' + '\0';
    EXPECT_EQ(text, r.text);
    EXPECT_EQ(MSGLOCAL | MSGUID | (n == 7 ? MSGSENT : 0), r.header.attr) << n;
    EXPECT_EQ(n, r.header.umsgid);
  }
  MsgCloseArea(area);
}

TEST(MsgApiSquish, EmptyAsciiDateIsFilledFromTheWrittenStamp) {
  TempDir dir;
  Api api;
  HAREA area = MsgOpenArea(dir.file("d").c_str(), MSGAREA_CREATE, MSGTYPE_SQUISH);
  XMSG header = test_vectors::example_header();
  std::memset(header.ftsc_date, 0, sizeof header.ftsc_date);
  write_two_calls(area, header, test_vectors::example_ctrl(), test_vectors::example_text());
  std::optional<StoredMessage> read = read_message(area, 1);
  ASSERT_TRUE(read);
  const StoredMessage& r = *read;
  EXPECT_STREQ("21 Dec 98  10:11:12", r.header.ftsc_date);
  MsgCloseArea(area);
}

TEST(MsgApiMsg, WrittenEchoMessageIsByteForByteTheWorkedExample) {
  TempDir dir;
  Api api;
  std::string path = dir.file("echo/area");
  HAREA area = MsgOpenArea(path.c_str(), MSGAREA_CREATE, MSGTYPE_SDM | MSGTYPE_ECHO);
  ASSERT_NE(nullptr, area);
  ASSERT_EQ(0, MsgLock(area));
  write_example(area);
  EXPECT_EQ(2u, MsgHighMsg(area)) << "no ordinary message as 1.msg of an echo area";
  ASSERT_EQ(0, MsgUnlock(area));
  ASSERT_EQ(0, MsgCloseArea(area));
  EXPECT_FALSE(file_exists(path + "/1.msg"));
  EXPECT_EQ(test_vectors::msg_one_message_file(), read_file(path + "/2.msg"));
}

TEST(MsgApiMsg, SplitOnReadGivesBackControlAndTextOfTheWrite) {
  TempDir dir;
  Api api;
  std::string path = dir.file("area");
  make_directories(path);
  write_file(path + "/2.msg", test_vectors::msg_one_message_file());
  HAREA area = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SDM | MSGTYPE_ECHO);
  ASSERT_NE(nullptr, area);
  std::optional<StoredMessage> read = read_message(area, 2);
  ASSERT_TRUE(read);
  const StoredMessage& r = *read;
  EXPECT_EQ(test_vectors::example_ctrl(), r.ctrl);
  EXPECT_EQ(61u, r.ctrl.size());
  EXPECT_EQ(test_vectors::example_text(), r.text);
  EXPECT_EQ(0x0108u, r.header.attr);
  EXPECT_EQ(2, r.header.orig.zone) << "the default zone";
  EXPECT_EQ(250, r.header.orig.net);
  EXPECT_EQ(0x2595, r.header.date_written.date);
  EXPECT_EQ(0x1883, r.header.date_arrived.time);
  MsgCloseArea(area);
}

TEST(MsgApiMsg, TheZoneOfTheAreaOptionsIsTheAreasOwn) {
  TempDir dir;
  Api api(2);
  std::string path = dir.file("area");
  make_directories(path);
  write_file(path + "/2.msg", test_vectors::msg_one_message_file());
  MsgAreaOptions options = MsgDefaultAreaOptions();
  EXPECT_EQ(2, options.def_zone) << "MsgOpenApi's";
  options.def_zone = 3;
  HAREA area = MsgOpenAreaWith(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SDM | MSGTYPE_ECHO, options);
  ASSERT_NE(nullptr, area);
  std::optional<StoredMessage> read = read_message(area, 2);
  ASSERT_TRUE(read);
  const StoredMessage& r = *read;
  EXPECT_EQ(3, r.header.orig.zone);
  MsgCloseArea(area);
}

TEST(MsgApiMsg, HeaderOnlyRewriteLeavesTheTextAlone) {
  TempDir dir;
  Api api;
  std::string path = dir.file("area");
  make_directories(path);
  write_file(path + "/2.msg", test_vectors::msg_one_message_file());
  HAREA area = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SDM | MSGTYPE_ECHO);
  // Sent is set already, so this rewrite must change nothing; the comparison at the end allows for
  // one changed byte only, and that one comes from the second session.
  mark_sent(area, 2);
  MsgCloseArea(area);
  std::string expected = test_vectors::msg_one_message_file();
  // The example already has sent set; set received as well.
  area = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SDM | MSGTYPE_ECHO);
  HMSG m = MsgOpenMsg(area, MOPEN_RW, 2);
  XMSG header;
  MsgReadMsg(m, &header, 0, 0, nullptr, 0, nullptr);
  // 0x0108 with received added is 0x010C; its low byte is the 0x0C expected at 0xBA.
  header.attr |= MSGREAD;
  EXPECT_EQ(0, MsgWriteMsg(m, 0, &header, nullptr, 0, 0, 0, nullptr));
  MsgCloseMsg(m);
  MsgCloseArea(area);
  expected[0xBA] = 0x0C;
  EXPECT_EQ(expected, read_file(path + "/2.msg"));
}

TEST(MsgApiMsg, NetmailGetsAddressingKludgesAndReadsThemBack) {
  TempDir dir;
  Api api(2);
  std::string path = dir.file("net");
  HAREA area = MsgOpenArea(path.c_str(), MSGAREA_CREATE, MSGTYPE_SDM);
  XMSG header = test_vectors::example_header();
  header.orig = NETADDR{2, 250, 10, 3};
  header.dest = NETADDR{1, 2, 3, 4};
  write_two_calls(area, header, test_vectors::example_ctrl(), test_vectors::example_text());
  EXPECT_EQ(1u, MsgHighMsg(area)) << "netmail may use 1.msg";
  std::optional<StoredMessage> read = read_message(area, 1);
  ASSERT_TRUE(read);
  const StoredMessage& r = *read;
  EXPECT_EQ(3, r.header.orig.point);
  EXPECT_EQ(1, r.header.dest.zone);
  EXPECT_EQ(4, r.header.dest.point);
  EXPECT_EQ(test_vectors::example_ctrl(), r.ctrl) << "addressing kludges are taken out";
  MsgCloseArea(area);
  std::string file = read_file(path + "/1.msg");
  EXPECT_NE(std::string::npos, file.find("\x01INTL 1:2/3 2:250/10\r\x01" "FMPT 3\r\x01TOPT 4\r"));
}

TEST(MsgApi, BadArgumentsAndHandles) {
  TempDir dir;
  Api api;
  EXPECT_EQ(nullptr, MsgOpenArea(dir.file("x").c_str(), MSGAREA_CREATE, 7));
  EXPECT_EQ(MERR_BADA, msgapierr);
  EXPECT_EQ(nullptr, MsgOpenArea(dir.file("missing").c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH));
  EXPECT_EQ(MERR_NOENT, msgapierr);
  MsgAreaOptions no_files = MsgDefaultAreaOptions();
  no_files.files = nullptr;
  EXPECT_EQ(nullptr, MsgOpenAreaWith(dir.file("x").c_str(), MSGAREA_CREATE, MSGTYPE_SQUISH, no_files));
  EXPECT_EQ(MERR_BADA, msgapierr);
  MsgAreaOptions negative_wait = MsgDefaultAreaOptions();
  negative_wait.lock_wait = std::chrono::milliseconds(-1);
  EXPECT_EQ(nullptr, MsgOpenAreaWith(dir.file("x").c_str(), MSGAREA_CREATE, MSGTYPE_SQUISH, negative_wait));
  EXPECT_EQ(MERR_BADA, msgapierr);
  EXPECT_FALSE(testing_support::file_exists(dir.file("x.sqd")));
  EXPECT_EQ(-1, MsgCloseArea(nullptr));
  EXPECT_EQ(MERR_BADH, msgapierr);
  EXPECT_EQ(0xFFFFFFFFu, MsgGetTextLen(nullptr));

  HAREA area = MsgOpenArea(dir.file("a").c_str(), MSGAREA_CREATE, MSGTYPE_SQUISH);
  ASSERT_NE(nullptr, area);
  EXPECT_EQ(nullptr, MsgOpenMsg(area, MOPEN_CREATE, 5));
  EXPECT_EQ(MERR_BADA, msgapierr);
  HMSG m = MsgOpenMsg(area, MOPEN_CREATE, 0);
  EXPECT_EQ(-1, MsgCloseArea(area));
  EXPECT_EQ(MERR_EOPEN, msgapierr);
  MsgCloseMsg(m);
  EXPECT_EQ(0u, MsgHighMsg(area)) << "a new message without a header is dropped";
  EXPECT_EQ(0, MsgCloseArea(area));
}

TEST(MsgApi, TextLongerThanAnnouncedIsCut) {
  TempDir dir;
  Api api;
  HAREA area = MsgOpenArea(dir.file("a").c_str(), MSGAREA_CREATE, MSGTYPE_SQUISH);
  HMSG m = MsgOpenMsg(area, MOPEN_CREATE, 0);
  XMSG header = test_vectors::example_header();
  std::string text = "0123456789";
  ASSERT_EQ(0, MsgWriteMsg(m, 0, &header, nullptr, 0, 4, 0, nullptr));
  ASSERT_EQ(0, MsgWriteMsg(m, 0, nullptr, text.data(), 10, 4, 0, nullptr));
  MsgCloseMsg(m);
  std::optional<StoredMessage> read = read_message(area, 1);
  ASSERT_TRUE(read);
  const StoredMessage& r = *read;
  EXPECT_EQ("0123", r.text);
  EXPECT_EQ("", r.ctrl);
  MsgCloseArea(area);
}

// A failure leaves its text, naming the file and what was wrong; one with
// no more to say than its number leaves none.
TEST(MsgApi, TheLastFailureSaysWhatAndWhere) {
  TempDir dir;
  Api api;
  EXPECT_EQ(nullptr, MsgOpenArea(dir.file("missing").c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH));
  EXPECT_EQ(dir.file("missing") + ".sqd: no such base", MsgLastFailure());
  // Twenty bytes are fewer than the 256 of a base header, so the open fails as a bad file and not
  // as a missing one.
  write_file(dir.file("short.sqd"), std::string(20, '\0'));
  write_file(dir.file("short.sqi"), "");
  EXPECT_EQ(nullptr, MsgOpenArea(dir.file("short").c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH));
  EXPECT_EQ(MERR_BADF, msgapierr);
  EXPECT_NE(std::string(MsgLastFailure()).find(dir.file("short.sqd")), std::string::npos)
      << MsgLastFailure();
  // This failure must clear the text left by the bad file above, so that an old explanation
  // doesn't stand beside a new error number.
  EXPECT_EQ(-1, MsgCloseArea(nullptr));
  EXPECT_STREQ("", MsgLastFailure());
}
