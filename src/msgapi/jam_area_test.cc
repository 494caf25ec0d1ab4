// JAM areas on disk: what another writer left, what Kelvo writes, what a
// killed writer leaves, damaged files, and the lock shared with other
// programs.
#include "msgapi/jam_area.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <vector>

#include "msgapi/area_handle.h"
#include "msgapi/file_io.h"
#include "msgapi/jam_format.h"
#include "msgapi/le_coding.h"
#include "msgapi/msgapi.h"
#include "msgapi/msgapi_info.h"
#include "msgapi/msgdump.h"
#include "msgapi/testing/area_test_support.h"
#include "msgapi/testing/faulty_file_system.h"
#include "msgapi/testing/test_vectors.h"
#include "support/test_support.h"

using area_testing::Api;
using area_testing::FaultyFileSystem;
using area_testing::options_with;
using area_testing::StoredMessage;
using testing_support::hold_lock_in_child;
using area_testing::write_message_at;
using testing_support::TempDir;
using testing_support::read_file;
using testing_support::write_file;

namespace {

constexpr uint16_t kEchoJam = MSGTYPE_JAM | MSGTYPE_ECHO;

struct Files {
  std::string jhr, jdt, jdx;
  bool operator==(const Files&) const = default;
};

Files fixture() {
  return {read_file(area_testing::example_fixture("jam/sample.jhr")),
          read_file(area_testing::example_fixture("jam/sample.jdt")),
          read_file(area_testing::example_fixture("jam/sample.jdx"))};
}

void put(const std::string& base, const Files& files) {
  write_file(base + ".jhr", files.jhr);
  write_file(base + ".jdt", files.jdt);
  write_file(base + ".jdx", files.jdx);
}

Files files_of(const std::string& base) {
  return {read_file(base + ".jhr"), read_file(base + ".jdt"), read_file(base + ".jdx")};
}

uint32_t u32_at(const std::string& bytes, size_t at) {
  return get_u32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

void put_u32_at(std::string& bytes, size_t at, uint32_t value) {
  put_u32(reinterpret_cast<uint8_t*>(bytes.data()) + at, value);
}

// Every message, by the numbers the area gives out: a damaged BaseMsgNum
// may put them anywhere in 32 bits.
std::vector<StoredMessage> read_messages(HAREA area) {
  std::vector<StoredMessage> messages;
  for (uint32_t n = MsgNextNumber(area, 0); n != 0; n = MsgNextNumber(area, n)) {
    HMSG m = MsgOpenMsg(area, MOPEN_READ, n);
    if (m == nullptr) continue;
    StoredMessage s;
    s.number = n;
    s.ctrl.assign(MsgGetCtrlLen(m), '\0');
    s.text.assign(MsgGetTextLen(m), '\0');
    MsgReadMsg(m, &s.header, 0, static_cast<uint32_t>(s.text.size()), s.text.data(),
               static_cast<uint32_t>(s.ctrl.size()), s.ctrl.data());
    MsgCloseMsg(m);
    messages.push_back(s);
  }
  return messages;
}

std::vector<StoredMessage> read_locked(const std::string& base) {
  std::vector<StoredMessage> messages;
  HAREA area = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, kEchoJam);
  if (area == nullptr) return messages;
  if (MsgLock(area) == 0) messages = read_messages(area);
  MsgCloseArea(area);
  return messages;
}

// Every read goes both ways: unlocked, and under the lock (which may trim
// what a killed writer left, nothing a reader sees).
std::vector<StoredMessage> read_jam(const std::string& base, bool* opened = nullptr) {
  std::vector<StoredMessage> messages;
  HAREA area = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, kEchoJam);
  bool ok = area != nullptr;
  if (ok) messages = read_messages(area);
  if (ok) MsgCloseArea(area);
  if (opened != nullptr) *opened = ok;
  if (ok) {
    EXPECT_EQ(messages, read_locked(base)) << "locked and unlocked reads differ";
  }
  return messages;
}

const std::string kNewText = std::string("a new text\r") + '\0';

bool append_one(const std::string& base, const std::string& subject, const std::string& text = kNewText,
                const FileSystem& files = real_file_system()) {
  HAREA area = MsgOpenAreaWith(base.c_str(), MSGAREA_CREATE, kEchoJam, options_with(files));
  if (area == nullptr) return false;
  bool ok = write_message_at(area, subject, text);
  MsgCloseArea(area);
  return ok;
}

std::string text_of(size_t n) { return "message body " + std::to_string(n) + "\r" + std::string(1, '\0'); }

// Problems a strict reader finds ("" = none): a header block, message
// headers back to back from 1024 to the end of the .jhr, each whole with
// its text inside the .jdt; an index of whole records, record i pointing
// to the header of message BaseMsgNum + i, keyed by its receiver's CRC;
// ActiveMsgs at most the headers that are not deleted.
std::string strict_jam_problems(const std::string& base) {
  Files f = files_of(base);
  const uint8_t* jhr = reinterpret_cast<const uint8_t*>(f.jhr.data());
  const uint8_t* jhr_end = jhr + f.jhr.size();
  JamBaseHeader block;
  if (!jam_decode_base_header(jhr, jhr_end, &block).ok()) return "header block";
  if (f.jdx.size() % kJamIndexRecordSize != 0) return "part of an index record";
  std::vector<uint32_t> offsets;
  uint32_t live = 0;
  for (size_t at = kJamBaseHeaderSize; at < f.jhr.size();) {
    JamMessageHeader h;
    std::vector<JamSubfield> fields;
    if (!jam_decode_message_header(jhr + at, jhr_end, &h).ok()) return "header at " + std::to_string(at);
    if (at + kJamMsgFixedSize + h.subfield_len > f.jhr.size()) return "header cut at " + std::to_string(at);
    const uint8_t* p = jhr + at + kJamMsgFixedSize;
    if (!jam_decode_subfields(p, p + h.subfield_len, &fields).ok()) return "subfields at " + std::to_string(at);
    if (uint64_t{h.text_offset} + h.text_len > f.jdt.size()) return "text of header at " + std::to_string(at);
    if (!(h.attribute & kJamDeleted)) ++live;
    size_t record = h.message_number - block.base_msg_num;
    if (record * kJamIndexRecordSize >= f.jdx.size()) return "header without an index record at " + std::to_string(at);
    if (u32_at(f.jdx, record * 8 + 4) != at) return "index record " + std::to_string(record) + " elsewhere";
    std::string receiver;
    for (const JamSubfield& s : fields)
      if (s.id == kJamReceiverName) receiver = s.data;
    if (u32_at(f.jdx, record * 8) != jam_crc32(receiver)) return "receiver CRC of record " + std::to_string(record);
    offsets.push_back(static_cast<uint32_t>(at));
    at += kJamMsgFixedSize + h.subfield_len;
  }
  if (offsets.size() != f.jdx.size() / kJamIndexRecordSize) return "index records without a header";
  if (block.active_msgs > live) return "ActiveMsgs above the messages";
  return "";
}

}  // namespace

TEST(JamArea, FixtureReadsAsItsWriterStoredIt) {
  TempDir dir;
  Api api;
  put(dir.file("sample"), fixture());
  std::vector<StoredMessage> messages = read_jam(dir.file("sample"));
  ASSERT_EQ(6u, messages.size());
  EXPECT_EQ(63u, messages[0].ctrl.size());
  EXPECT_EQ(239u, messages[0].text.size());
  EXPECT_EQ(10345u, messages[2].text.size());
  EXPECT_EQ("", messages[5].ctrl);
  EXPECT_EQ(0x0108u, messages[1].header.attr);
  EXPECT_EQ("", strict_jam_problems(dir.file("sample")));
  EXPECT_TRUE(testing_support::file_exists(dir.file("sample.jlr")))
      << "crashmail makes an area without a lastread file anew, empty";
}

TEST(JamArea, UpperCaseFileNamesOfOtherWritersAreRead) {
  TempDir dir;
  Api api;
  Files files = fixture();
  write_file(dir.file("sample.JHR"), files.jhr);
  write_file(dir.file("sample.JDT"), files.jdt);
  write_file(dir.file("sample.JDX"), files.jdx);
  EXPECT_EQ(6u, read_jam(dir.file("sample")).size());
  EXPECT_FALSE(testing_support::file_exists(dir.file("sample.jhr"))) << "no second area made";
}

// A new area as other JAM programs expect it, and Kelvo's messages in it as
// the format and the dump say they are stored.
TEST(JamArea, WrittenMessagesReadBackAndDumpAsStored) {
  TempDir dir;
  Api api;
  std::string base = dir.file("new/area");
  ASSERT_TRUE(append_one(base, "first", test_vectors::example_text()));
  ASSERT_TRUE(append_one(base, "second", std::string("two\rSEEN-BY: 250/10\r\x01PATH: 250/10\r") + '\0'));
  EXPECT_TRUE(testing_support::file_exists(base + ".jlr"));
  EXPECT_EQ("", read_file(base + ".jlr"));
  EXPECT_EQ("", strict_jam_problems(base));

  Files f = files_of(base);
  EXPECT_EQ(3u, u32_at(f.jhr, kJamBaseModCounterOffset)) << "1 at the making, then one per message";
  EXPECT_EQ(2u, u32_at(f.jhr, kJamBaseActiveMsgsOffset));
  EXPECT_EQ(jam_crc32("all"), u32_at(f.jdx, 0));
  EXPECT_EQ(kJamLocal | kJamSent | kJamTypeEcho, u32_at(f.jhr, 1024 + kJamMsgAttributeOffset));
  EXPECT_EQ(std::string("Hello\r---\r * Origin: Example Org (Usenet)two\r"), f.jdt) << "no NUL, no SEEN-BY";

  std::vector<StoredMessage> messages = read_jam(base);
  ASSERT_EQ(2u, messages.size());
  EXPECT_EQ(1u, messages[0].number);
  EXPECT_STREQ("jdoe (John Doe)", messages[0].header.from);
  EXPECT_EQ(std::string("\x01MSGID: 2:250/10 00eba820\x01PID: Kelvo 0.34\x01" "CHARSET: LATIN-1 2"),
            messages[0].ctrl);
  EXPECT_EQ("two\rSEEN-BY: 250/10\r\x01PATH: 250/10\r", messages[1].text);

  std::string out, err;
  ASSERT_EQ(0, msgdump_run({"!" + base}, &out, &err)) << err;
  EXPECT_NE(std::string::npos,
            out.find("type: jam\nnum_msg: 2\nhigh_msg: 2\nhigh_water: 0\n\n=== message 1\nuid: 1\n"
                     "attr: 0x00000108\nfrom: \"jdoe (John Doe)\"\nto: \"All\"\nsubj: \"first\"\n"
                     "orig: 2:250/10.0\ndest: 0:0/0.0\ndate_written: 1998-12-21 10:11:12\n"
                     "date_arrived: 2024-01-02 03:04:06\nascii_date: \"21 Dec 98  10:11:12\"\n"))
      << out;
}

TEST(JamArea, AppendsToTheFixtureFollowTheLayout) {
  TempDir dir;
  Api api;
  std::string base = dir.file("sample");
  put(base, fixture());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(append_one(base, "added"));
  EXPECT_EQ("", strict_jam_problems(base));
  Files f = files_of(base);
  EXPECT_EQ(5u, u32_at(f.jhr, kJamBaseModCounterOffset));
  EXPECT_EQ(9u, u32_at(f.jhr, kJamBaseActiveMsgsOffset));
  EXPECT_EQ(fixture().jhr.substr(kJamBaseActiveMsgsOffset + 4), f.jhr.substr(kJamBaseActiveMsgsOffset + 4,
                                                                             fixture().jhr.size() - 16))
      << "the other writer's headers stay as they were";
  std::vector<StoredMessage> messages = read_jam(base);
  ASSERT_EQ(9u, messages.size());
  EXPECT_EQ(9u, messages[8].number);
}

// BaseMsgNum 500: the first index record is message 500, and a new message
// gets the number after the last.
TEST(JamArea, BaseMsgNumGivesTheNumbers) {
  TempDir dir;
  Api api;
  std::string base = dir.file("packed");
  Files files = fixture();
  put_u32_at(files.jhr, kJamBaseBaseMsgNumOffset, 500);
  for (size_t i = 0; i < 6; ++i) {
    size_t at = u32_at(files.jdx, i * 8 + 4);
    put_u32_at(files.jhr, at + kJamMsgMessageNumberOffset, static_cast<uint32_t>(500 + i));
  }
  put(base, files);
  HAREA area = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, kEchoJam);
  ASSERT_NE(nullptr, area);
  EXPECT_EQ(505u, MsgHighMsg(area));
  EXPECT_EQ(6u, MsgNumMsg(area));
  EXPECT_EQ(500u, MsgNextNumber(area, 0));
  EXPECT_EQ(nullptr, MsgOpenMsg(area, MOPEN_READ, 1));
  EXPECT_EQ(MERR_NOENT, msgapierr);
  HMSG m = MsgOpenMsg(area, MOPEN_READ, 505);
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(505u, MsgGetUid(m));
  MsgCloseMsg(m);
  ASSERT_TRUE(write_message_at(area, "after", text_of(1)));
  EXPECT_EQ(506u, MsgHighMsg(area));
  MsgCloseArea(area);
  EXPECT_EQ("", strict_jam_problems(base));
  std::vector<StoredMessage> messages = read_jam(base);
  ASSERT_EQ(7u, messages.size());
  EXPECT_EQ(506u, messages.back().number);
  EXPECT_STREQ("after", messages.back().header.subj);
}

// Numbers end at 0xFFFFFFFE: 0xFFFFFFFF is what the calls that give a
// number say when they fail, so no message takes it.
TEST(JamArea, NumbersEndBeforeTheFailureValue) {
  TempDir dir;
  Api api;
  std::string base = dir.file("high");
  Files files = fixture();
  put_u32_at(files.jhr, kJamBaseBaseMsgNumOffset, 0xFFFFFFFD);
  put(base, files);
  HAREA area = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, kEchoJam);
  ASSERT_NE(nullptr, area);
  EXPECT_EQ(0xFFFFFFFEu, MsgHighMsg(area)) << "the records past it are not read";
  EXPECT_EQ(0u, MsgNextNumber(area, 0xFFFFFFFE));
  EXPECT_FALSE(write_message_at(area, "refused", text_of(1)));
  EXPECT_EQ(MERR_NODS, msgapierr);
  MsgCloseArea(area);
  EXPECT_EQ(files, files_of(base));
}

// A number whose record has no header, and a header marked deleted, are
// not messages: the scan passes over both.
TEST(JamArea, EmptyIndexRecordsAndDeletedHeadersArePassedOver) {
  TempDir dir;
  Api api;
  std::string base = dir.file("holes");
  Files files = fixture();
  put_u32_at(files.jdx, 1 * 8, kJamNoHeader);
  put_u32_at(files.jdx, 1 * 8 + 4, kJamNoHeader);
  size_t fourth = u32_at(files.jdx, 3 * 8 + 4);
  put_u32_at(files.jhr, fourth + kJamMsgAttributeOffset,
             u32_at(files.jhr, fourth + kJamMsgAttributeOffset) | kJamDeleted);
  put(base, files);
  HAREA area = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, kEchoJam);
  ASSERT_NE(nullptr, area);
  EXPECT_EQ(6u, MsgHighMsg(area));
  EXPECT_EQ(5u, MsgNumMsg(area));
  EXPECT_EQ(3u, MsgNextNumber(area, 1));
  EXPECT_EQ(nullptr, MsgOpenMsg(area, MOPEN_READ, 4));
  EXPECT_EQ(MERR_NOENT, msgapierr);
  MsgCloseArea(area);
  std::string out, err;
  EXPECT_EQ(1, msgdump_run({"-l", "!" + base}, &out, &err));
  EXPECT_EQ("kelvo-msgdump: message 4: file or message does not exist\n", err);
}

// Cuts the writes of one message short at every byte: the area must open
// with every earlier message intact, hold the new one whole or not at all,
// and take the next message cleanly, leaving files a strict reader takes.
TEST(JamArea, WriteCutShortAtEveryByteLosesAtMostTheMessageBeingWritten) {
  TempDir dir;
  Api api;
  std::string base = dir.file("crash");
  put(base, fixture());
  const Files before = files_of(base);
  const std::vector<StoredMessage> earlier = read_jam(base);

  FaultyFileSystem files;
  files.write_budget = 1 << 30;
  ASSERT_TRUE(append_one(base, "complete", kNewText, files));
  const int64_t write_bytes = (1 << 30) - files.write_budget;
  files.write_budget = -1;
  ASSERT_GT(write_bytes, 76 + 8 + 8);
  const StoredMessage complete = read_jam(base).back();

  for (int64_t cut = 0; cut < write_bytes; ++cut) {
    put(base, before);
    files.write_budget = cut;
    EXPECT_FALSE(append_one(base, "complete", kNewText, files)) << cut;
    files.write_budget = -1;

    bool opened = false;
    std::vector<StoredMessage> after = read_jam(base, &opened);
    ASSERT_TRUE(opened) << "cut at " << cut;
    ASSERT_GE(after.size(), earlier.size()) << cut;
    ASSERT_LE(after.size(), earlier.size() + 1) << cut;
    for (size_t i = 0; i < earlier.size(); ++i) ASSERT_EQ(earlier[i], after[i]) << cut;
    if (after.size() > earlier.size()) {
      ASSERT_EQ(complete, after.back()) << cut;
    }
    EXPECT_EQ("", strict_jam_problems(base)) << "tidied at the lock of the reads, cut " << cut;

    ASSERT_TRUE(append_one(base, "next")) << cut;
    EXPECT_EQ("", strict_jam_problems(base)) << cut;
    std::vector<StoredMessage> recovered = read_jam(base);
    ASSERT_EQ(after.size() + 1, recovered.size()) << cut;
    EXPECT_STREQ("next", recovered.back().header.subj) << cut;
  }
}

// Under one lock the ends of the files are checked once and then known: a
// write cut short there must not leave that knowledge behind.
TEST(JamArea, WriteCutShortUnderTheLockIsTrimmedByTheNextWriteOfThatLock) {
  TempDir dir;
  Api api;
  std::string base = dir.file("crash");
  put(base, fixture());
  const Files before = files_of(base);
  const std::vector<StoredMessage> earlier = read_jam(base);
  const std::string long_text = std::string(600, 'c') + '\0';
  FaultyFileSystem files;
  int64_t write_bytes = 0;
  {
    HAREA area = MsgOpenAreaWith(base.c_str(), MSGAREA_NORMAL, kEchoJam, options_with(files));
    ASSERT_EQ(0, MsgLock(area));
    ASSERT_TRUE(write_message_at(area, "first", text_of(1)));
    files.write_budget = 1 << 30;
    ASSERT_TRUE(write_message_at(area, "cut", long_text));
    write_bytes = (1 << 30) - files.write_budget;
    files.write_budget = -1;
    MsgCloseArea(area);
  }
  for (int64_t cut = 0; cut < write_bytes; ++cut) {
    put(base, before);
    HAREA area = MsgOpenAreaWith(base.c_str(), MSGAREA_NORMAL, kEchoJam, options_with(files));
    ASSERT_EQ(0, MsgLock(area)) << cut;
    ASSERT_TRUE(write_message_at(area, "first", text_of(1))) << cut;
    files.write_budget = cut;
    EXPECT_FALSE(write_message_at(area, "cut", long_text)) << cut;
    files.write_budget = -1;
    ASSERT_TRUE(write_message_at(area, "next", text_of(2))) << cut;
    MsgCloseArea(area);

    EXPECT_EQ("", strict_jam_problems(base)) << cut;
    std::vector<StoredMessage> after = read_jam(base);
    ASSERT_GE(after.size(), earlier.size() + 2) << cut;
    for (size_t i = 0; i < earlier.size(); ++i) ASSERT_EQ(earlier[i], after[i]) << cut;
    EXPECT_STREQ("first", after[earlier.size()].header.subj) << cut;
    EXPECT_STREQ("next", after.back().header.subj) << cut;
    EXPECT_EQ(text_of(2).substr(0, text_of(2).size() - 1), after.back().text) << cut;
  }
}

// The outbound job's rewrite: the sent bit set in place, nothing moved, and
// ModCounter advanced; bits XMSG has no room for stay.
TEST(JamArea, SentBitIsSetInPlace) {
  TempDir dir;
  Api api;
  std::string base = dir.file("sample");
  const Files files = fixture();
  put(base, files);
  HAREA area = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, kEchoJam);
  HMSG m = MsgOpenMsg(area, MOPEN_RW, 3);
  ASSERT_NE(nullptr, m);
  XMSG header;
  MsgReadMsg(m, &header, 0, 0, nullptr, 0, nullptr);
  header.attr |= MSGSENT;
  ASSERT_EQ(0, MsgWriteMsg(m, 0, &header, nullptr, 0, 0, 0, nullptr));
  XMSG renamed = header;
  std::strcpy(renamed.to, "Somebody Else");
  EXPECT_EQ(-1, MsgWriteMsg(m, 0, &renamed, nullptr, 0, 0, 0, nullptr));
  EXPECT_EQ(MERR_BADA, msgapierr);
  MsgCloseMsg(m);
  MsgCloseArea(area);

  Files after = files_of(base);
  EXPECT_EQ(files.jdt, after.jdt);
  EXPECT_EQ(files.jdx, after.jdx);
  ASSERT_EQ(files.jhr.size(), after.jhr.size());
  size_t third = u32_at(files.jdx, 2 * 8 + 4);
  EXPECT_EQ(kJamLocal | kJamSent | kJamTypeEcho, u32_at(after.jhr, third + kJamMsgAttributeOffset));
  EXPECT_EQ(3u, u32_at(after.jhr, kJamBaseModCounterOffset));
  std::string expected = files.jhr;
  put_u32_at(expected, kJamBaseModCounterOffset, 3);
  put_u32_at(expected, third + kJamMsgAttributeOffset, kJamLocal | kJamSent | kJamTypeEcho);
  EXPECT_EQ(expected, after.jhr) << "the attribute and the counter, nothing else";
  EXPECT_EQ(0x0108u, read_jam(base)[2].header.attr);
}

TEST(JamArea, HeaderRewriteCutShortLeavesTheMessageReadable) {
  TempDir dir;
  Api api;
  std::string base = dir.file("crash");
  put(base, fixture());
  const Files before = files_of(base);
  FaultyFileSystem files;
  for (int64_t cut = 0; cut < 76 + 8; ++cut) {
    put(base, before);
    HAREA area = MsgOpenAreaWith(base.c_str(), MSGAREA_NORMAL, kEchoJam, options_with(files));
    HMSG m = MsgOpenMsg(area, MOPEN_RW, 3);
    XMSG header;
    MsgReadMsg(m, &header, 0, 0, nullptr, 0, nullptr);
    header.attr |= MSGSENT;
    files.write_budget = cut;
    MsgWriteMsg(m, 0, &header, nullptr, 0, 0, 0, nullptr);
    files.write_budget = -1;
    MsgCloseMsg(m);
    MsgCloseArea(area);
    std::vector<StoredMessage> after = read_jam(base);
    ASSERT_EQ(6u, after.size()) << cut;
    EXPECT_EQ(10345u, after[2].text.size()) << cut;
    EXPECT_EQ("", strict_jam_problems(base)) << cut;
  }
}

// Every file cut short at every length: nothing crashes, every message that
// reads is whole, and the next append keeps them.
TEST(JamArea, EveryTruncationOfEachFileIsSafe) {
  TempDir dir;
  Api api;
  std::string base = dir.file("cut");
  const Files files = fixture();
  put(base, files);
  const std::vector<StoredMessage> whole = read_jam(base);
  for (std::string Files::*file : {&Files::jhr, &Files::jdt, &Files::jdx}) {
    for (size_t size = 0; size < (files.*file).size(); size += (file == &Files::jdt ? 7 : 1)) {
      Files cut = files;
      (cut.*file).resize(size);
      put(base, cut);
      std::vector<StoredMessage> readable = read_jam(base);
      for (const StoredMessage& m : readable) ASSERT_EQ(whole[m.number - 1], m) << size;
      append_one(base, "x");
      std::vector<StoredMessage> after = read_jam(base);
      for (const StoredMessage& m : readable) ASSERT_EQ(whole[m.number - 1], after[&m - readable.data()]) << size;
    }
  }
}

// Changes bytes of the headers and the index in turn: nothing crashes or
// reads out of bounds, and a write into the damaged area either is refused
// or leaves every message that was readable as it was.
TEST(JamArea, ChangedBytesNeverCrashOrLetAWriteDamageMessages) {
  TempDir dir;
  Api api;
  std::string base = dir.file("bad");
  const Files files = fixture();
  std::vector<std::pair<std::string Files::*, size_t>> positions;
  for (size_t i = 0; i < 32; ++i) positions.push_back({&Files::jhr, i});
  for (size_t i = 1024; i < 1280 + 120; ++i) positions.push_back({&Files::jhr, i});
  for (size_t i = 2175; i < files.jhr.size(); ++i) positions.push_back({&Files::jhr, i});
  for (size_t i = 0; i < files.jdx.size(); ++i) positions.push_back({&Files::jdx, i});
  for (const auto& [file, pos] : positions) {
    for (int flip : {0x01, 0x80, 0xFF}) {
      Files bad = files;
      (bad.*file)[pos] = static_cast<char>((bad.*file)[pos] ^ flip);
      put(base, bad);
      std::vector<StoredMessage> readable = read_jam(base);
      append_one(base, "x");
      std::vector<StoredMessage> after = read_jam(base);
      for (const StoredMessage& m : readable) {
        bool still_there = false;
        for (const StoredMessage& a : after) still_there = still_there || a == m;
        ASSERT_TRUE(still_there) << "byte " << pos << " ^ " << flip << ", message " << m.number;
      }
    }
  }
}

TEST(JamArea, FailuresSayWhichFileAndWhere) {
  TempDir dir;
  Api api;
  const std::string base = dir.file("b");
  const Files files = fixture();
  struct Case {
    const char* what;
    void (*spoil)(Files&);
    uint32_t number;
    const char* message;  // after "<error> <base>"
  };
  const Case cases[] = {
      {"header signature changed", [](Files& f) { f.jhr[1512] = 'X'; }, 3,
       ".jhr at 1512: message header: signature 0x004D4158, not 0x004D414A"},
      {"subfields running past the file", [](Files& f) { put_u32_at(f.jhr, 2175 + 8, 5000); }, 6,
       ".jhr at 2175: message header: SubfieldLen 5000 past the end of the file at 2344"},
      {"text past the .jdt", [](Files& f) { f.jdt.resize(10000); }, 3,
       ".jdt: text at 320 of 10301 bytes, past the end of the file at 10000"},
      {"index record into the header block", [](Files& f) { put_u32_at(f.jdx, 8 + 4, 100); }, 2,
       ".jhr at 100: message header inside the header block"},
      {"index cut inside a record", [](Files& f) { f.jdx.resize(2 * 8 + 4); }, 3,
       ".jhr: message 3 is not in the index"},
  };
  for (const Case& c : cases) {
    Files bad = files;
    c.spoil(bad);
    put(base, bad);
    HAREA area = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, kEchoJam);
    ASSERT_NE(nullptr, area) << c.what;
    EXPECT_EQ(nullptr, MsgOpenMsg(area, MOPEN_READ, c.number)) << c.what;
    EXPECT_EQ(base + c.message, std::string(MsgLastFailure())) << c.what;
    MsgCloseArea(area);
  }
}

TEST(JamArea, ForeignFilesDoNotOpenAndStayAsTheyWere) {
  TempDir dir;
  Api api;
  std::string base = dir.file("foreign");
  for (const std::string& jhr : {std::string(), std::string(1000, '\0'), std::string(2000, 'x')}) {
    put(base, {jhr, "", ""});
    EXPECT_EQ(nullptr, MsgOpenArea(base.c_str(), MSGAREA_CREATE, kEchoJam));
    EXPECT_EQ(MERR_BADF, msgapierr);
    EXPECT_EQ(jhr, read_file(base + ".jhr"));
  }
}

TEST(JamArea, ReadOnlyOpeningChangesNothing) {
  TempDir dir;
  Api api;
  std::string base = dir.file("ro");
  Files files = fixture();
  files.jhr += std::string(30, '\x01');  // what a killed writer might leave
  put(base, files);
  HAREA area = MsgOpenArea(base.c_str(), MSGAREA_NORMAL | MSGAREA_READ_ONLY, kEchoJam);
  ASSERT_NE(nullptr, area);
  EXPECT_EQ(6u, read_messages(area).size());
  EXPECT_EQ(-1, MsgLock(area));
  EXPECT_EQ(nullptr, MsgOpenMsg(area, MOPEN_CREATE, 0));
  MsgCloseArea(area);
  EXPECT_EQ(files, files_of(base));
  EXPECT_FALSE(testing_support::file_exists(base + ".jlr"));
  EXPECT_EQ(nullptr, MsgOpenArea(dir.file("none").c_str(), MSGAREA_NORMAL | MSGAREA_READ_ONLY, kEchoJam));
  EXPECT_FALSE(testing_support::file_exists(dir.file("none.jhr")));
}

// The lock is the first byte of the .jhr, as other JAM programs take it.
TEST(JamArea, LockIsTheFirstByteOfTheHeaderFile) {
  TempDir dir;
  Api api;
  std::string base = dir.file("locked");
  put(base, fixture());
  pid_t holder = hold_lock_in_child(base + ".jhr", 10000);
  ASSERT_GT(holder, 0);
  HAREA area = MsgOpenAreaWith(base.c_str(), MSGAREA_NORMAL, kEchoJam, options_with(std::chrono::milliseconds(100)));
  ASSERT_NE(nullptr, area);
  EXPECT_EQ(-1, MsgLock(area));
  EXPECT_EQ(MERR_SHARE, msgapierr);
  EXPECT_FALSE(write_message_at(area, "refused", text_of(1)));
  EXPECT_EQ(MERR_SHARE, msgapierr);
  EXPECT_EQ(6u, read_messages(area).size()) << "reading takes no lock";
  MsgCloseArea(area);
  EXPECT_EQ(fixture(), files_of(base));
  kill(holder, SIGKILL);
  int status = 0;
  waitpid(holder, &status, 0);

  area = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, kEchoJam);
  ASSERT_EQ(0, MsgLock(area));
  EXPECT_FALSE(testing_support::child_can_lock(base + ".jhr"));
  MsgUnlock(area);
  EXPECT_TRUE(testing_support::child_can_lock(base + ".jhr")) << "unlocked when Kelvo stops writing";
  MsgCloseArea(area);
}

// A disk without room refuses the message, saying so, and leaves the area
// as it was for the next write.
TEST(JamArea, AFullDiskRefusesTheMessageAndLeavesTheAreaAsItWas) {
  TempDir dir;
  Api api;
  std::string base = dir.file("full");
  put(base, fixture());
  FaultyFileSystem full;
  full.disk_full = true;
  msgapierr = MERR_NONE;
  EXPECT_FALSE(append_one(base, "refused", kNewText, full));
  EXPECT_EQ(MERR_NODS, msgapierr);
  EXPECT_EQ(fixture(), files_of(base));
  EXPECT_FALSE(append_one(dir.file("new"), "refused", kNewText, full)) << "no new area on a full disk";
  EXPECT_FALSE(testing_support::file_exists(dir.file("new.jhr")));
  ASSERT_TRUE(append_one(base, "later"));
  EXPECT_EQ("", strict_jam_problems(base));
  EXPECT_EQ(7u, read_jam(base).size());
}

TEST(JamArea, FileSystemWithoutHardLinksStillCreatesAreas) {
  TempDir dir;
  Api api;
  FaultyFileSystem vfat;
  vfat.hard_links = false;
  ASSERT_TRUE(append_one(dir.file("vfat/area"), "created", kNewText, vfat));
  EXPECT_EQ("", strict_jam_problems(dir.file("vfat/area")));
  EXPECT_EQ(1u, read_jam(dir.file("vfat/area")).size());
}

// Another program's append between two of ours is seen: our counts and
// file ends come from the files at each lock.
TEST(JamArea, WriterSeesMessagesAddedByAnotherHandleMeanwhile) {
  TempDir dir;
  Api api;
  std::string base = dir.file("shared");
  put(base, fixture());
  HAREA ours = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, kEchoJam);
  ASSERT_EQ(0, MsgLock(ours));
  ASSERT_TRUE(write_message_at(ours, "ours 1", text_of(1)));
  MsgUnlock(ours);
  ASSERT_TRUE(append_one(base, "theirs"));
  EXPECT_EQ(8u, MsgHighMsg(ours));
  ASSERT_EQ(0, MsgLock(ours));
  ASSERT_TRUE(write_message_at(ours, "ours 2", text_of(2)));
  MsgCloseArea(ours);
  EXPECT_EQ("", strict_jam_problems(base));
  std::vector<StoredMessage> messages = read_jam(base);
  ASSERT_EQ(9u, messages.size());
  EXPECT_STREQ("ours 1", messages[6].header.subj);
  EXPECT_STREQ("theirs", messages[7].header.subj);
  EXPECT_STREQ("ours 2", messages[8].header.subj);
}
