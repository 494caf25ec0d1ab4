// Squish bases on disk: what others write, what a killed writer leaves,
// corrupted and foreign files, and the lock shared with other programs.
#include "msgapi/squish_area.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "msgapi/area_handle.h"
#include "msgapi/testing/area_test_support.h"
#include "msgapi/testing/faulty_file_system.h"
#include "msgapi/file_io.h"
#include "msgapi/le_coding.h"
#include "msgapi/msgapi.h"
#include "msgapi/msgapi_info.h"
#include "msgapi/squish_format.h"
#include "msgapi/testing/test_vectors.h"
#include "support/test_support.h"

using area_testing::Api;
using area_testing::FaultyFileSystem;
using area_testing::options_with;
using area_testing::StoredMessage;
using area_testing::read_area_at;
using area_testing::strict_squish_problems;
using area_testing::write_message_at;
using testing_support::TempDir;
using testing_support::hold_lock_in_child;
using testing_support::read_file;
using testing_support::write_file;

namespace {

struct Files {
  std::string sqd;
  std::string sqi;
};

Files fixture() {
  return {read_file(area_testing::example_fixture("squish/sample.sqd")),
          read_file(area_testing::example_fixture("squish/sample.sqi"))};
}

void put(const std::string& base, const Files& files) {
  write_file(base + ".sqd", files.sqd);
  write_file(base + ".sqi", files.sqi);
}

// What a scan holding the lock reads (the index in blocks), which must be
// what an unlocked reader gets record by record. Taking the lock may trim
// what a killed writer left past the counted end, nothing a reader sees.
std::vector<StoredMessage> read_base_locked(const std::string& base) {
  std::vector<StoredMessage> messages;
  HAREA area = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
  if (area == nullptr) return messages;
  if (MsgLock(area) == 0) messages = area_testing::read_area(area);
  MsgCloseArea(area);
  return messages;
}

// Every test's reads go both ways.
std::vector<StoredMessage> read_base(const std::string& base, bool* opened = nullptr) {
  std::vector<StoredMessage> messages;
  bool ok = read_area_at(base, MSGTYPE_SQUISH, &messages);
  if (opened != nullptr) *opened = ok;
  if (ok) {
    EXPECT_EQ(messages, read_base_locked(base)) << "locked and unlocked reads differ";
  }
  return messages;
}

const std::string kNewText = std::string("a new text\r") + '\0';

bool append_one(const std::string& base, const std::string& subject, const std::string& text = kNewText,
                const FileSystem& files = real_file_system()) {
  HAREA area = MsgOpenAreaWith(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH, options_with(files));
  if (area == nullptr) return false;
  bool ok = write_message_at(area, subject, text);
  MsgCloseArea(area);
  return ok;
}

bool append_one_created(const std::string& base, const FileSystem& files = real_file_system()) {
  HAREA area = MsgOpenAreaWith(base.c_str(), MSGAREA_CREATE, MSGTYPE_SQUISH, options_with(files));
  if (area == nullptr) return false;
  bool ok = write_message_at(area, "created", std::string("text\r") + '\0');
  MsgCloseArea(area);
  return ok;
}

// What the kind says when message `number` of an area opened by the
// public calls does not open (unlocked, or under the lock).
std::string open_failure(const std::string& base, uint32_t number, bool locked) {
  HAREA area = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
  if (area == nullptr) return "area does not open";
  if (locked && MsgLock(area) != 0) return "area does not lock";
  MsgMessage message;
  message.area = area;
  MsgApiStatus opened = area->kind->message_open(*area, number, message);
  MsgCloseArea(area);
  if (opened.ok()) return "opened";
  return std::to_string(opened.error) + " " + opened.message();
}

std::string text_of(size_t n) { return "message body " + std::to_string(n) + "\r" + std::string(1, '\0'); }

}  // namespace

TEST(SquishArea, FixtureReadsWithoutCountedNuls) {
  TempDir dir;
  Api api;
  put(dir.file("sample"), fixture());
  std::vector<StoredMessage> messages = read_base(dir.file("sample"));
  ASSERT_EQ(6u, messages.size());
  EXPECT_EQ(63u, messages[0].ctrl.size());
  EXPECT_EQ(239u, messages[0].text.size());
  EXPECT_EQ(10345u, messages[2].text.size());
  EXPECT_EQ("", messages[3].ctrl);
}

TEST(SquishArea, UpperCaseFileNamesOfOtherWritersAreRead) {
  TempDir dir;
  Api api;
  Files files = fixture();
  write_file(dir.file("sample.SQD"), files.sqd);
  write_file(dir.file("sample.SQI"), files.sqi);
  EXPECT_EQ(6u, read_base(dir.file("sample")).size());
  EXPECT_FALSE(testing_support::file_exists(dir.file("sample.sqd"))) << "no second base made";
}

TEST(SquishArea, IndexLongerThanTheCountIsReadByTheCountAndTrimmedOnWrite) {
  TempDir dir;
  Api api;
  Files files = fixture();
  std::string filler;
  for (int i = 0; i < 3; ++i) filler += std::string(4, '\0') + std::string(8, '\xFF');
  files.sqi += filler;
  put(dir.file("sample"), files);
  EXPECT_EQ(6u, read_base(dir.file("sample")).size());
  ASSERT_TRUE(append_one(dir.file("sample"), "seventh"));
  EXPECT_EQ(7u * 12, read_file(dir.file("sample.sqi")).size());
  EXPECT_EQ("", strict_squish_problems(dir.file("sample")));
  EXPECT_EQ(7u, read_base(dir.file("sample")).size());
}

TEST(SquishArea, IndexShorterThanTheCountPassesOverAndRefusesWrites) {
  TempDir dir;
  Api api;
  Files files = fixture();
  files.sqi.resize(4 * 12);
  put(dir.file("sample"), files);
  std::vector<StoredMessage> messages = read_base(dir.file("sample"));
  EXPECT_EQ(4u, messages.size());
  EXPECT_FALSE(append_one(dir.file("sample"), "x"));
  EXPECT_EQ(MERR_BADF, msgapierr);
  EXPECT_EQ(files.sqd, read_file(dir.file("sample.sqd")));
}

TEST(SquishArea, AppendsToAForeignBaseFollowTheLayout) {
  TempDir dir;
  Api api;
  put(dir.file("sample"), fixture());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(append_one(dir.file("sample"), "added"));
  EXPECT_EQ("", strict_squish_problems(dir.file("sample")));
  std::vector<StoredMessage> messages = read_base(dir.file("sample"));
  ASSERT_EQ(9u, messages.size());
  EXPECT_EQ(9u, messages[8].header.umsgid) << "the fixture's next UMSGID is 7";
}

// Cuts the last write of a message short at every byte: the base must open
// with every earlier message intact, hold the new one whole or not at all,
// and take the next message cleanly.
TEST(SquishArea, WriteCutShortAtEveryByteLosesAtMostTheMessageBeingWritten) {
  TempDir dir;
  Api api;
  std::string base = dir.file("crash");
  put(base, fixture());
  const Files before = {read_file(base + ".sqd"), read_file(base + ".sqi")};
  const std::vector<StoredMessage> earlier = read_base(base);

  FaultyFileSystem files;
  files.write_budget = 1 << 30;
  ASSERT_TRUE(append_one(base, "complete", kNewText, files));
  const int64_t write_bytes = (1 << 30) - files.write_budget;
  ASSERT_GT(write_bytes, 28 + 238 + 12 + 256);
  const StoredMessage complete = read_base(base).back();

  for (int64_t cut = 0; cut < write_bytes; ++cut) {
    put(base, before);
    files.write_budget = cut;
    EXPECT_FALSE(append_one(base, "complete", kNewText, files)) << cut;

    bool opened = false;
    std::vector<StoredMessage> after = read_base(base, &opened);
    ASSERT_TRUE(opened) << "cut at " << cut;
    ASSERT_GE(after.size(), earlier.size()) << cut;
    ASSERT_LE(after.size(), earlier.size() + 1) << cut;
    for (size_t i = 0; i < earlier.size(); ++i) ASSERT_EQ(earlier[i], after[i]) << cut;
    if (after.size() > earlier.size()) {
      ASSERT_EQ(complete, after.back()) << cut;
    }

    HAREA locked = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    ASSERT_EQ(0, MsgLock(locked)) << cut;
    EXPECT_EQ("", strict_squish_problems(base)) << "tidied at lock, cut " << cut;
    MsgCloseArea(locked);

    ASSERT_TRUE(append_one(base, "next")) << cut;
    EXPECT_EQ("", strict_squish_problems(base)) << cut;
    std::vector<StoredMessage> recovered = read_base(base);
    ASSERT_EQ(after.size() + 1, recovered.size()) << cut;
    EXPECT_STREQ("next", recovered.back().header.subj) << cut;
  }
}

// Under one lock the files are checked once and then known: a write cut
// short there must not leave that knowledge behind. The next write of the
// same lock finds and trims what the cut one left, and the base ends up as
// if the cut write had never been tried.
TEST(SquishArea, WriteCutShortUnderTheLockIsTrimmedByTheNextWriteOfThatLock) {
  TempDir dir;
  Api api;
  std::string base = dir.file("crash");
  put(base, fixture());
  const Files before = {read_file(base + ".sqd"), read_file(base + ".sqi")};
  const std::vector<StoredMessage> earlier = read_base(base);
  // Longer than the message after it, so that what it leaves reaches past
  // the next frame.
  const std::string long_text = std::string(600, 'c') + '\0';

  FaultyFileSystem files;
  int64_t write_bytes = 0;
  {
    HAREA area = MsgOpenAreaWith(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH, options_with(files));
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
    HAREA area = MsgOpenAreaWith(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH, options_with(files));
    ASSERT_EQ(0, MsgLock(area)) << cut;
    ASSERT_TRUE(write_message_at(area, "first", text_of(1))) << cut;
    files.write_budget = cut;
    EXPECT_FALSE(write_message_at(area, "cut", long_text)) << cut;
    files.write_budget = -1;
    EXPECT_EQ(earlier.size() + 1, MsgHighMsg(area)) << "the count held is the one on disk, cut " << cut;
    ASSERT_TRUE(write_message_at(area, "next", text_of(2))) << cut;
    EXPECT_EQ(earlier.size() + 2, MsgHighMsg(area)) << cut;
    MsgCloseArea(area);

    EXPECT_EQ("", strict_squish_problems(base)) << cut;
    std::vector<StoredMessage> after = read_base(base);
    ASSERT_EQ(earlier.size() + 2, after.size()) << cut;
    for (size_t i = 0; i < earlier.size(); ++i) ASSERT_EQ(earlier[i], after[i]) << cut;
    EXPECT_STREQ("first", after[earlier.size()].header.subj) << cut;
    EXPECT_STREQ("next", after.back().header.subj) << cut;
    EXPECT_EQ(text_of(2), after.back().text) << cut;
  }
}

TEST(SquishArea, HeaderRewriteCutShortLeavesTheMessageReadable) {
  TempDir dir;
  Api api;
  std::string base = dir.file("crash");
  put(base, fixture());
  const Files before = {read_file(base + ".sqd"), read_file(base + ".sqi")};
  FaultyFileSystem files;
  for (int64_t cut = 0; cut < 242; ++cut) {
    put(base, before);
    HAREA area = MsgOpenAreaWith(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH, options_with(files));
    HMSG m = MsgOpenMsg(area, MOPEN_RW, 3);
    XMSG header;
    MsgReadMsg(m, &header, 0, 0, nullptr, 0, nullptr);
    header.attr |= MSGSENT;
    files.write_budget = cut;
    MsgWriteMsg(m, 0, &header, nullptr, 0, 0, 0, nullptr);
    files.write_budget = -1;
    MsgCloseMsg(m);
    MsgCloseArea(area);
    std::vector<StoredMessage> after = read_base(base);
    ASSERT_EQ(6u, after.size()) << cut;
    EXPECT_EQ(10345u, after[2].text.size()) << cut;
  }
}

TEST(SquishArea, EveryTruncationOfTheDataFileIsSafe) {
  TempDir dir;
  Api api;
  std::string base = dir.file("cut");
  const Files files = fixture();
  const std::vector<StoredMessage> whole = [&] {
    put(base, files);
    return read_base(base);
  }();
  for (size_t size = 0; size < files.sqd.size(); ++size) {
    put(base, {files.sqd.substr(0, size), files.sqi});
    for (const StoredMessage& m : read_base(base)) ASSERT_EQ(whole[m.number - 1], m) << size;
    EXPECT_FALSE(append_one(base, "x")) << "a base cut short takes no write, size " << size;
    ASSERT_EQ(files.sqd.substr(0, size), read_file(base + ".sqd")) << size;
  }
}

TEST(SquishArea, EveryTruncationOfTheIndexIsSafe) {
  TempDir dir;
  Api api;
  std::string base = dir.file("cut");
  const Files files = fixture();
  for (size_t size = 0; size < files.sqi.size(); ++size) {
    put(base, {files.sqd, files.sqi.substr(0, size)});
    EXPECT_EQ(size / 12, read_base(base).size()) << size;
  }
}

// Changes every byte of the structural parts of the base in turn: nothing
// crashes or reads out of bounds, and a write into the damaged base either
// is refused or leaves every message that was readable as it was.
TEST(SquishArea, ChangedBytesNeverCrashOrLetAWriteDamageMessages) {
  TempDir dir;
  Api api;
  std::string base = dir.file("bad");
  const Files files = fixture();
  std::vector<size_t> positions;
  for (size_t i = 0; i < 256 + 28 + 238; ++i) positions.push_back(i);
  for (size_t frame : {0x1000u, 0x12F0u}) {  // inside the long message and the one after
    for (size_t i = 0; i < 64; ++i) positions.push_back(frame + i);
  }
  for (size_t pos : positions) {
    if (pos >= files.sqd.size()) continue;
    for (int flip : {0x01, 0x80, 0xFF}) {
      Files bad = files;
      bad.sqd[pos] = static_cast<char>(bad.sqd[pos] ^ flip);
      put(base, bad);
      std::vector<StoredMessage> readable = read_base(base);
      append_one(base, "x");
      std::vector<StoredMessage> after = read_base(base);
      for (const StoredMessage& m : readable) {
        bool still_there = false;
        for (const StoredMessage& a : after) still_there = still_there || a == m;
        ASSERT_TRUE(still_there) << "byte " << pos << " ^ " << flip << ", message " << m.number;
      }
    }
  }
  for (size_t pos = 0; pos < files.sqi.size(); ++pos) {
    Files bad = files;
    bad.sqi[pos] = static_cast<char>(bad.sqi[pos] ^ 0xFF);
    put(base, bad);
    read_base(base);
  }
}

void put_u32_at(std::string& bytes, size_t at, uint32_t value) {
  put_u32(reinterpret_cast<uint8_t*>(bytes.data()) + at, value);
}

// What is wrong and where it is, for the damage a reader meets most: a base
// cut short, a changed signature, lengths that do not fit. The fixture's
// frames are at 256, 824, 1289 (the long message, 10,630 bytes), 11947,
// 12330 and 12795; the data file is 13229 bytes.
TEST(SquishArea, FailuresSayWhichFileAndWhere) {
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
      {"frame header cut short", [](Files& f) { f.sqd.resize(1289 + 10); }, 3,
       ".sqd at 1289: frame header: 10 bytes, needs 28"},
      {"frame cut inside its message", [](Files& f) { f.sqd.resize(1289 + 28 + 5000); }, 3,
       ".sqd at 1289: frame: message ends at 11947, past the end of the file at 6317"},
      {"frame signature changed", [](Files& f) { f.sqd[1289] = static_cast<char>(f.sqd[1289] ^ 1); }, 3,
       ".sqd at 1289: frame header: id 0xAFAE4452, not 0xAFAE4453"},
      {"frame of a free message", [](Files& f) { put_u32_at(f.sqd, 824 + 24, kSquishFrameFree); }, 2,
       ".sqd at 824: frame: frame_type 1, not a message (0)"},
      {"message longer than its frame", [](Files& f) { put_u32_at(f.sqd, 824 + 16, 438); }, 2,
       ".sqd at 824: frame: msg_length 438 past frame_length 437"},
      {"frame running past end_frame", [](Files& f) { put_u32_at(f.sqd, 12795 + 12, 407); }, 6,
       ".sqd at 12795: frame: ends at 13230, past end_frame 13229"},
      {"index cut inside a record", [](Files& f) { f.sqi.resize(2 * 12 + 4); }, 3,
       ".sqi at 24: index record: 4 bytes, needs 12"},
      {"index pointing into the base header", [](Files& f) { put_u32_at(f.sqi, 12, 100); }, 2,
       ".sqi at 12: index record: ofs 100 outside the frames 256..13229"},
  };
  for (const Case& c : cases) {
    Files bad = files;
    c.spoil(bad);
    put(base, bad);
    std::string expected = std::to_string(MERR_BADF) + " " + base + c.message;
    EXPECT_EQ(expected, open_failure(base, c.number, false)) << c.what;
    EXPECT_EQ(expected, open_failure(base, c.number, true)) << c.what << ", under the lock";
  }
}

TEST(SquishArea, BaseHeaderFailuresSayWhere) {
  TempDir dir;
  Api api;
  const std::string base = dir.file("b");
  const Files files = fixture();
  struct Case {
    const char* what;
    std::string sqd;
    const char* message;
  };
  std::string short_len = files.sqd;
  short_len[0] = static_cast<char>(0xFF);
  short_len[1] = 0;
  const Case cases[] = {
      {"data file cut inside the base header", files.sqd.substr(0, 100),
       ".sqd at 0: base header: 100 bytes, needs 256"},
      {"len below 256", short_len, ".sqd at 0: base header: len 255 outside 256..1023"},
  };
  for (const Case& c : cases) {
    put(base, {c.sqd, files.sqi});
    MsgArea area;
    area.kind = &kSquishAreaKind;
    area.type = MSGTYPE_SQUISH;
    MsgApiStatus opened = kSquishAreaKind.open(area, base, MSGAREA_NORMAL);
    EXPECT_EQ(MERR_BADF, opened.error) << c.what;
    EXPECT_EQ(base + c.message, opened.message()) << c.what;
    EXPECT_EQ(nullptr, MsgOpenArea(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH)) << c.what;
    EXPECT_EQ(MERR_BADF, msgapierr) << c.what;
  }
}

TEST(SquishArea, ForeignFilesDoNotOpen) {
  TempDir dir;
  Api api;
  std::string base = dir.file("foreign");
  struct Case {
    const char* what;
    std::string sqd;
  };
  std::string wrong_len = fixture().sqd;
  put_u16(reinterpret_cast<uint8_t*>(wrong_len.data()), 100);
  const Case cases[] = {
      {"empty", ""},
      {"short header", std::string(200, '\0')},
      {"text file", std::string(300, 'x')},
      {"len 100", wrong_len},
  };
  for (const Case& c : cases) {
    put(base, {c.sqd, ""});
    EXPECT_EQ(nullptr, MsgOpenArea(base.c_str(), MSGAREA_CREATE, MSGTYPE_SQUISH)) << c.what;
    EXPECT_EQ(MERR_BADF, msgapierr) << c.what;
    EXPECT_EQ(c.sqd, read_file(base + ".sqd")) << "left as it was: " << c.what;
  }
}

TEST(SquishArea, MissingIndexOfAnExistingBaseIsCreatedEmpty) {
  TempDir dir;
  Api api;
  std::string base = dir.file("noindex");
  write_file(base + ".sqd", fixture().sqd);
  std::vector<StoredMessage> messages;
  ASSERT_TRUE(read_area_at(base, MSGTYPE_SQUISH, &messages));
  EXPECT_TRUE(messages.empty());
}


TEST(SquishArea, LockHeldByAnotherProcessFailsWithResourceInUse) {
  TempDir dir;
  Api api;
  std::string base = dir.file("locked");
  put(base, fixture());
  pid_t holder = hold_lock_in_child(base + ".sqd", 5000);
  ASSERT_GT(holder, 0);
  HAREA area = MsgOpenAreaWith(base.c_str(), MSGAREA_CREATE, MSGTYPE_SQUISH,
                               options_with(std::chrono::milliseconds(200)));
  ASSERT_NE(nullptr, area) << "opening takes no lock";
  EXPECT_EQ(-1, MsgLock(area));
  EXPECT_EQ(MERR_SHARE, msgapierr);
  EXPECT_FALSE(write_message_at(area, "x", text_of(1))) << "an unlocked write takes the lock too";
  EXPECT_EQ(MERR_SHARE, msgapierr);
  EXPECT_EQ(6u, area_testing::read_area(area).size()) << "readers take no lock";
  MsgCloseArea(area);
  // The wait is the area's own: one opened with none gives up at once, one
  // opened with a longer wait waits that long, in the same process.
  for (int wait_ms : {0, 400}) {
    HAREA area = MsgOpenAreaWith(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH,
                                 options_with(std::chrono::milliseconds(wait_ms)));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-1, MsgLock(area)) << wait_ms;
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(MERR_SHARE, msgapierr) << wait_ms;
    EXPECT_GE(waited, std::chrono::milliseconds(wait_ms));
    EXPECT_LT(waited, std::chrono::milliseconds(wait_ms + 2500)) << "not the default wait";
    MsgCloseArea(area);
  }
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
}

// A disk without room refuses the message, saying so, and leaves the base
// as it was for the next write.
TEST(SquishArea, AFullDiskRefusesTheMessageAndLeavesTheBaseAsItWas) {
  TempDir dir;
  Api api;
  std::string base = dir.file("full");
  put(base, fixture());
  const Files before = {read_file(base + ".sqd"), read_file(base + ".sqi")};
  FaultyFileSystem full;
  full.disk_full = true;
  msgapierr = MERR_NONE;
  EXPECT_FALSE(append_one(base, "refused", kNewText, full));
  EXPECT_EQ(MERR_NODS, msgapierr);
  EXPECT_TRUE(read_file(base + ".sqd") == before.sqd);
  EXPECT_TRUE(read_file(base + ".sqi") == before.sqi);
  EXPECT_FALSE(append_one_created(dir.file("new"), full)) << "no new base on a full disk";
  EXPECT_FALSE(testing_support::file_exists(dir.file("new.sqd")));
  ASSERT_TRUE(append_one(base, "later"));
  EXPECT_EQ("", strict_squish_problems(base));
  EXPECT_EQ(7u, read_base(base).size());
}

TEST(SquishArea, LockIsWaitedForWhileTheOtherHolderFinishes) {
  TempDir dir;
  Api api;
  std::string base = dir.file("locked");
  put(base, fixture());
  pid_t holder = hold_lock_in_child(base + ".sqd", 300);
  ASSERT_GT(holder, 0);
  HAREA area = MsgOpenArea(base.c_str(), MSGAREA_CREATE, MSGTYPE_SQUISH);
  EXPECT_EQ(0, MsgLock(area));
  EXPECT_TRUE(write_message_at(area, "x", text_of(1)));
  EXPECT_EQ(0, MsgUnlock(area));
  MsgCloseArea(area);
  waitpid(holder, nullptr, 0);
}

TEST(SquishArea, SecondHandleInTheSameProcessWaitsForTheFirst) {
  TempDir dir;
  Api api;
  std::string base = dir.file("twice");
  put(base, fixture());
  HAREA first = MsgOpenArea(base.c_str(), MSGAREA_CREATE, MSGTYPE_SQUISH);
  HAREA second = MsgOpenAreaWith(base.c_str(), MSGAREA_CREATE, MSGTYPE_SQUISH,
                                 options_with(std::chrono::milliseconds(100)));
  ASSERT_EQ(0, MsgLock(first));
  EXPECT_EQ(-1, MsgLock(second));
  EXPECT_EQ(MERR_SHARE, msgapierr);
  MsgCloseArea(first);
  EXPECT_EQ(0, MsgLock(second)) << "closing the first area released it";
  MsgCloseArea(second);
}

TEST(SquishArea, WriterSeesMessagesAddedByAnotherHandleMeanwhile) {
  TempDir dir;
  Api api;
  std::string base = dir.file("shared");
  put(base, fixture());
  HAREA kelvo = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
  ASSERT_TRUE(append_one(base, "tosser"));
  ASSERT_TRUE(write_message_at(kelvo, "kelvo", text_of(2)));
  EXPECT_EQ(8u, MsgHighMsg(kelvo));
  MsgCloseArea(kelvo);
  std::vector<StoredMessage> messages = read_base(base);
  ASSERT_EQ(8u, messages.size());
  EXPECT_STREQ("tosser", messages[6].header.subj);
  EXPECT_STREQ("kelvo", messages[7].header.subj);
  EXPECT_EQ("", strict_squish_problems(base));
}

// What this process knew of the files under one lock is not taken into the
// next: between the two, another program may add a message, or be killed
// halfway through adding one, and the write under the new lock must build
// on what the files then hold.
TEST(SquishArea, WriteUnderANewLockSeesWhatOthersDidSinceTheLastOne) {
  struct Case {
    const char* name;
    int64_t budget;  // of the other program's append: -1 for all of it, else it is cut there
    size_t theirs;   // messages the other program added
  };
  // 3 bytes short of the whole append leaves its frame, index record and
  // link but no base header that counts them.
  for (const Case& c : {Case{"another writer appends", -1, 1}, Case{"another writer is killed", -3, 0}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Api api;
    std::string base = dir.file("between");
    put(base, fixture());
    // Longer than mine, so that what a killed writer leaves reaches past it.
    const std::string their_text = std::string(600, 't') + '\0';
    FaultyFileSystem theirs;
    int64_t append_bytes = 0;
    if (c.budget != -1) {
      const Files saved = {read_file(base + ".sqd"), read_file(base + ".sqi")};
      HAREA probe = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
      ASSERT_EQ(0, MsgLock(probe));
      ASSERT_TRUE(write_message_at(probe, "mine before", text_of(1)));
      ASSERT_EQ(0, MsgUnlock(probe));
      theirs.write_budget = 1 << 30;
      ASSERT_TRUE(append_one(base, "theirs", their_text, theirs));
      append_bytes = (1 << 30) - theirs.write_budget;
      MsgCloseArea(probe);
      put(base, saved);
    }

    HAREA area = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    ASSERT_EQ(0, MsgLock(area));
    ASSERT_TRUE(write_message_at(area, "mine before", text_of(1)));
    ASSERT_EQ(0, MsgUnlock(area));
    theirs.write_budget = c.budget == -1 ? -1 : append_bytes + c.budget;
    EXPECT_EQ(c.theirs == 1, append_one(base, "theirs", their_text, theirs));
    ASSERT_EQ(0, MsgLock(area));
    ASSERT_TRUE(write_message_at(area, "mine after", text_of(2)));
    MsgCloseArea(area);

    EXPECT_EQ("", strict_squish_problems(base));
    std::vector<StoredMessage> messages = read_base(base);
    ASSERT_EQ(6u + 2 + c.theirs, messages.size());
    EXPECT_STREQ("mine before", messages[6].header.subj);
    if (c.theirs == 1) {
      EXPECT_STREQ("theirs", messages[7].header.subj);
    }
    EXPECT_STREQ("mine after", messages.back().header.subj);
  }
}

// A new message takes `uid`, which then grows by one: past 0xFFFFFFFD one
// more would leave a header every other reader refuses (num_msg above
// uid + 1 in 32 bits), and the area would be lost. The append is refused
// instead, as for a base that holds the most messages, and the base stays.
TEST(SquishArea, AppendIsRefusedWhenTheUmsgidsAreUsedUp) {
  TempDir dir;
  Api api;
  const std::string base = dir.file("b");
  struct Case {
    uint32_t uid;
    bool taken;
  };
  const Case cases[] = {{0xFFFFFFFC, true}, {0xFFFFFFFD, true}, {0xFFFFFFFE, false}, {0xFFFFFFFF, false}};
  for (const Case& c : cases) {
    Files files = fixture();
    put_u32_at(files.sqd, kSquishBaseUidOffset, c.uid);
    put(base, files);
    const std::vector<StoredMessage> before = read_base(base);
    HAREA area = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    ASSERT_NE(area, nullptr) << c.uid;
    msgapierr = MERR_NONE;
    bool written = write_message_at(area, "appended", text_of(1));
    uint16_t error = msgapierr;
    MsgCloseArea(area);
    EXPECT_EQ(written, c.taken) << c.uid;
    bool opened = false;
    std::vector<StoredMessage> after = read_base(base, &opened);
    EXPECT_TRUE(opened) << c.uid;
    if (!c.taken) {
      EXPECT_EQ(error, MERR_NODS) << c.uid;
      EXPECT_TRUE(read_file(base + ".sqd") == files.sqd) << c.uid << ": the .sqd changed";
      EXPECT_TRUE(read_file(base + ".sqi") == files.sqi) << c.uid << ": the .sqi changed";
      continue;
    }
    ASSERT_EQ(after.size(), before.size() + 1) << c.uid;
    EXPECT_EQ(after.back().header.umsgid, c.uid);
    const std::string sqd = read_file(base + ".sqd");
    const auto* data = reinterpret_cast<const uint8_t*>(sqd.data());
    SquishBaseHeader header;
    ASSERT_TRUE(squish_decode_base_header(data, data + sqd.size(), &header).ok()) << c.uid;
    EXPECT_EQ(header.uid, c.uid + 1);
    EXPECT_GE(static_cast<uint32_t>(header.uid + 1), header.num_msg) << "in 32 bits";
    EXPECT_EQ("", strict_squish_problems(base)) << c.uid;
  }
}

TEST(SquishArea, HighWaterIsTheNumberOfTheMarkedUmsgid) {
  TempDir dir;
  Api api;
  std::string base = dir.file("hw");
  Files files = fixture();
  put_u32(reinterpret_cast<uint8_t*>(files.sqd.data()) + 16, 4);
  put(base, files);
  HAREA area = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
  EXPECT_EQ(4u, MsgGetHighWater(area));
  MsgCloseArea(area);
}

TEST(SquishArea, FileSystemWithoutHardLinksStillCreatesBases) {
  TempDir dir;
  Api api;
  FaultyFileSystem vfat;
  vfat.hard_links = false;
  ASSERT_TRUE(append_one_created(dir.file("vfat/base"), vfat));
  EXPECT_EQ("", strict_squish_problems(dir.file("vfat/base")));
  EXPECT_EQ(1u, read_base(dir.file("vfat/base")).size());
}

TEST(SquishArea, SlackAndFreeFramesOfOtherWritersAreReadAndLeftAlone) {
  TempDir dir;
  Api api;
  std::string base = dir.file("reused");
  std::string sqd = test_vectors::squish_one_message_sqd();
  uint8_t* p = reinterpret_cast<uint8_t*>(sqd.data());
  put_u32(p + 256 + 12, 341 + 10);  // frame_length with 10 bytes of slack
  sqd += std::string(10, '\x55');
  uint32_t free_ofs = static_cast<uint32_t>(sqd.size());
  std::string free_frame(28 + 100, '\0');
  squish_encode_frame_header({kSquishFrameId, 0, 0, 100, 0, 0, kSquishFrameFree},
                             reinterpret_cast<uint8_t*>(free_frame.data()));
  sqd += free_frame;
  p = reinterpret_cast<uint8_t*>(sqd.data());
  put_u32(p + 112, free_ofs);
  put_u32(p + 116, free_ofs);
  put_u32(p + 120, static_cast<uint32_t>(sqd.size()));
  put(base, {sqd, test_vectors::squish_one_message_sqi()});

  std::vector<StoredMessage> before = read_base(base);
  ASSERT_EQ(1u, before.size());
  EXPECT_EQ(test_vectors::example_text(), before[0].text);
  ASSERT_TRUE(append_one(base, "second"));
  std::string after = read_file(base + ".sqd");
  // Only the old last frame's next link changes.
  EXPECT_EQ(sqd.substr(256 + 8, free_ofs + 128 - 264), after.substr(256 + 8, free_ofs + 128 - 264))
      << "the old frames and the free frame are not touched";
  EXPECT_EQ(free_ofs + 128, get_u32(reinterpret_cast<const uint8_t*>(after.data()) + 256 + 4));
  std::vector<StoredMessage> messages = read_base(base);
  ASSERT_EQ(2u, messages.size());
  EXPECT_EQ(before[0], messages[0]);
  EXPECT_STREQ("second", messages[1].header.subj);
}

TEST(SquishArea, ReadOnlyOpeningChangesNothing) {
  TempDir dir;
  Api api;
  std::string base = dir.file("ro");
  write_file(base + ".sqd", fixture().sqd);
  EXPECT_EQ(nullptr, MsgOpenArea(base.c_str(), MSGAREA_NORMAL | MSGAREA_READ_ONLY, MSGTYPE_SQUISH));
  EXPECT_EQ(MERR_BADF, msgapierr);
  EXPECT_FALSE(testing_support::file_exists(base + ".sqi")) << "no index made";
  put(base, fixture());
  HAREA area = MsgOpenArea(base.c_str(), MSGAREA_NORMAL | MSGAREA_READ_ONLY, MSGTYPE_SQUISH);
  EXPECT_EQ(6u, area_testing::read_area(area).size());
  EXPECT_EQ(-1, MsgLock(area));
  EXPECT_EQ(MERR_EACCES, msgapierr);
  EXPECT_EQ(nullptr, MsgOpenMsg(area, MOPEN_CREATE, 0));
  EXPECT_EQ(MERR_EACCES, msgapierr);
  MsgCloseArea(area);
  EXPECT_EQ(nullptr, MsgOpenArea(dir.file("none").c_str(), MSGAREA_CREATE | MSGAREA_READ_ONLY,
                                 MSGTYPE_SQUISH));
  EXPECT_FALSE(testing_support::file_exists(dir.file("none.sqd")));
}

// Under a lock held since the message was read, the rewrite trusts what the
// open saw; across an unlock it checks the index again, since another
// program may have put a different message in its place meanwhile.
TEST(SquishArea, HeaderRewriteChecksTheIndexUnlessTheLockHeldSinceTheOpen) {
  struct Case {
    const char* name;
    bool relock_between;
    bool expect_written;
  };
  for (const Case& c : {Case{"same lock", false, true}, Case{"lock taken again", true, false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Api api;
    std::string base = dir.file("relock");
    put(base, fixture());
    HAREA area = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    ASSERT_EQ(0, MsgLock(area));
    HMSG m = MsgOpenMsg(area, MOPEN_RW, 2);
    ASSERT_NE(nullptr, m);
    XMSG header;
    MsgReadMsg(m, &header, 0, 0, nullptr, 0, nullptr);
    if (c.relock_between) {
      ASSERT_EQ(0, MsgUnlock(area));
      // Another program's message now holds number 2 (its UMSGID differs).
      std::string index = read_file(base + ".sqi");
      index[kSquishIndexRecordSize + 4] ^= 0x40;
      write_file(base + ".sqi", index);
      ASSERT_EQ(0, MsgLock(area));
    }
    std::string data_before = read_file(base + ".sqd");
    header.attr |= MSGSENT;
    std::strcpy(header.to, "Someone Else");  // a new name: a new hash
    EXPECT_EQ(c.expect_written ? 0 : -1, MsgWriteMsg(m, 0, &header, nullptr, 0, 0, 0, nullptr));
    MsgCloseMsg(m);
    MsgCloseArea(area);
    std::string index = read_file(base + ".sqi");
    uint32_t stored_hash = get_u32(reinterpret_cast<const uint8_t*>(index.data()) +
                                   kSquishIndexRecordSize + 8);
    if (c.expect_written) {
      std::vector<StoredMessage> messages = read_base(base);
      ASSERT_EQ(6u, messages.size());
      EXPECT_STREQ("Someone Else", messages[1].header.to);
      EXPECT_NE(0u, messages[1].header.attr & MSGSENT);
      EXPECT_EQ(squish_index_hash(messages[1].header), stored_hash);
      EXPECT_EQ("", strict_squish_problems(base));
    } else {
      EXPECT_EQ(MERR_BADF, msgapierr);
      EXPECT_EQ(data_before, read_file(base + ".sqd")) << "nothing written onto the other message";
    }
  }
}

namespace {

std::string subject_of(HAREA area, uint32_t number) {
  HMSG m = MsgOpenMsg(area, MOPEN_READ, number);
  if (m == nullptr) return "(none)";
  XMSG header;
  MsgReadMsg(m, &header, 0, 0, nullptr, 0, nullptr);
  MsgCloseMsg(m);
  return header.subj;
}

// Sets or clears the name a message is to; a new name gives a new hash.
bool rewrite_to(HAREA area, uint32_t number, const char* to) {
  HMSG m = MsgOpenMsg(area, MOPEN_RW, number);
  if (m == nullptr) return false;
  XMSG header;
  MsgReadMsg(m, &header, 0, 0, nullptr, 0, nullptr);
  std::snprintf(header.to, sizeof header.to, "%s", to);
  bool ok = MsgWriteMsg(m, 0, &header, nullptr, 0, 0, 0, nullptr) == 0;
  MsgCloseMsg(m);
  return ok;
}

uint32_t stored_hash(const std::string& base, uint32_t number) {
  std::string index = read_file(base + ".sqi");
  return get_u32(reinterpret_cast<const uint8_t*>(index.data()) +
                 (number - 1) * kSquishIndexRecordSize + 8);
}

}  // namespace

// The index records a scan under the lock has read ahead are what the index
// holds: after this process appends or changes a hash, and after another
// program changed the index between an unlock and the next lock.
TEST(SquishArea, IndexReadAheadFollowsEveryChangeOfTheIndex) {
  TempDir dir;
  Api api;
  std::string base = dir.file("ahead");
  put(base, fixture());
  std::vector<StoredMessage> original = read_base(base);
  HAREA area = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
  ASSERT_EQ(0, MsgLock(area));
  EXPECT_EQ(original[0].header.subj, subject_of(area, 1));

  ASSERT_TRUE(write_message_at(area, "appended here", text_of(7)));
  EXPECT_EQ("appended here", subject_of(area, 7));
  EXPECT_EQ(original[5].header.subj, subject_of(area, 6));

  // A hash changed and changed back under one lock: the second rewrite must
  // see the first one's hash, not the one read ahead before it.
  XMSG header = original[1].header;
  ASSERT_TRUE(rewrite_to(area, 2, "Someone Else"));
  ASSERT_TRUE(rewrite_to(area, 2, header.to));
  EXPECT_EQ(squish_index_hash(header), stored_hash(base, 2));

  EXPECT_EQ(original[2].header.subj, subject_of(area, 3));
  ASSERT_EQ(0, MsgUnlock(area));
  // Another program swaps messages 3 and 4 in the index.
  std::string index = read_file(base + ".sqi");
  std::string third = index.substr(2 * kSquishIndexRecordSize, kSquishIndexRecordSize);
  index.replace(2 * kSquishIndexRecordSize, kSquishIndexRecordSize,
                index.substr(3 * kSquishIndexRecordSize, kSquishIndexRecordSize));
  index.replace(3 * kSquishIndexRecordSize, kSquishIndexRecordSize, third);
  write_file(base + ".sqi", index);
  ASSERT_EQ(0, MsgLock(area));
  EXPECT_EQ(original[3].header.subj, subject_of(area, 3));
  EXPECT_EQ(original[2].header.subj, subject_of(area, 4));
  MsgCloseArea(area);
}

// A scan under the lock past the first block of records read at once, and
// back to the start, reads every message as it was written.
TEST(SquishArea, LockedScanReadsAcrossIndexBlocks) {
  TempDir dir;
  Api api;
  std::string base = dir.file("many");
  const uint32_t count = 4096 + 200;
  HAREA area = MsgOpenArea(base.c_str(), MSGAREA_CREATE, MSGTYPE_SQUISH);
  ASSERT_NE(nullptr, area);
  for (uint32_t n = 1; n <= count; ++n)
    ASSERT_TRUE(write_message_at(area, "number " + std::to_string(n), text_of(n)));
  ASSERT_EQ(0, MsgLock(area));
  for (uint32_t n : {1u, 2u, 4096u, 4097u, 4098u, count, 3u, count - 1, 4096u + 4095u}) {
    std::string want = n <= count ? "number " + std::to_string(n) : "(none)";
    ASSERT_EQ(want, subject_of(area, n)) << n;
  }
  for (uint32_t n = 1; n <= count; ++n) ASSERT_EQ("number " + std::to_string(n), subject_of(area, n));
  MsgCloseArea(area);
}

// Messages longer than what is read with the frame header, in a base cut
// short anywhere near their ends or where the first read stops; and frames
// claiming more than the file holds.
TEST(SquishArea, LongMessagesAndLengthsBeyondTheFile) {
  TempDir dir;
  Api api;
  std::string base = dir.file("long");
  HAREA area = MsgOpenArea(base.c_str(), MSGAREA_CREATE, MSGTYPE_SQUISH);
  ASSERT_NE(nullptr, area);
  for (size_t size : {16u * 1024 - 300, 16u * 1024, 40000u}) {
    std::string text(size, 'x');
    text += '\0';
    ASSERT_TRUE(write_message_at(area, std::to_string(size), text));
  }
  MsgCloseArea(area);
  const Files files = {read_file(base + ".sqd"), read_file(base + ".sqi")};
  const std::vector<StoredMessage> whole = read_base(base);
  ASSERT_EQ(3u, whole.size());
  EXPECT_EQ(40001u, whole[2].text.size());

  std::vector<size_t> cuts;
  for (uint32_t i = 0; i < 3; ++i) {
    uint32_t ofs = get_u32(reinterpret_cast<const uint8_t*>(files.sqi.data()) + i * 12);
    for (size_t at : {size_t{ofs}, size_t{ofs} + 16 * 1024})
      for (size_t d = 0; d < 40; ++d) cuts.push_back(at - 20 + d);
  }
  for (size_t d = 1; d < 40; ++d) cuts.push_back(files.sqd.size() - d);
  for (size_t size : cuts) {
    if (size >= files.sqd.size()) continue;
    put(base, {files.sqd.substr(0, size), files.sqi});
    for (const StoredMessage& m : read_base(base)) ASSERT_EQ(whole[m.number - 1], m) << size;
  }

  // The last frame claims a gigabyte, within a header that claims as much.
  Files bad = files;
  uint8_t* sqd = reinterpret_cast<uint8_t*>(bad.sqd.data());
  uint32_t last = get_u32(reinterpret_cast<const uint8_t*>(files.sqi.data()) + 2 * 12);
  put_u32(sqd + 120, 0x7FFFFFF0);  // end_frame
  put_u32(sqd + last + 12, 0x40000000);  // frame_length
  put_u32(sqd + last + 16, 0x40000000);  // msg_length
  put(base, bad);
  for (bool locked : {false, true}) {
    HAREA a = MsgOpenArea(base.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
    ASSERT_NE(nullptr, a);
    if (locked) {
      ASSERT_EQ(0, MsgLock(a));
    }
    EXPECT_EQ(nullptr, MsgOpenMsg(a, MOPEN_READ, 3));
    EXPECT_EQ(MERR_BADF, msgapierr);
    EXPECT_EQ(std::to_string(16u * 1024), subject_of(a, 2));
    MsgCloseArea(a);
  }
}
