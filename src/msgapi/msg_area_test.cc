// *.MSG directories on disk: file names of other writers, high-water marks,
// garbage files, numbering, and writes that no reader sees half done.
#include "msgapi/msg_area.h"

#include <dirent.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "msgapi/area_handle.h"
#include "msgapi/testing/area_test_support.h"
#include "msgapi/testing/faulty_file_system.h"
#include "msgapi/file_io.h"
#include "msgapi/le_coding.h"
#include "msgapi/msgapi.h"
#include "msgapi/msgapi_info.h"
#include "msgapi/testing/test_vectors.h"
#include "support/test_support.h"

using area_testing::Api;
using area_testing::FaultyFileSystem;
using area_testing::StoredMessage;
using area_testing::read_area_at;
using area_testing::write_message_at;
using testing_support::TempDir;
using testing_support::file_exists;
using testing_support::read_file;
using testing_support::write_file;

namespace {

// The helpers default to an echo area, where new numbers start at 2 and a recognisable 1.msg is
// hidden. Netmail cases have to pass MSGTYPE_SDM without the echo bit.
constexpr uint16_t kEcho = MSGTYPE_SDM | MSGTYPE_ECHO;

std::string fixture_file(int n) {
  return read_file(area_testing::example_fixture("msg/sample/" + std::to_string(n) + ".msg"));
}

void put_fixture(const std::string& dir) {
  make_directories(dir);
  for (int n = 1; n <= 6; ++n) write_file(dir + "/" + std::to_string(n) + ".msg", fixture_file(n));
}

// A failed read is recorded as a test failure but does not stop the caller, which gets whatever
// messages were collected.
std::vector<StoredMessage> read_dir(const std::string& dir, uint16_t type = kEcho) {
  std::vector<StoredMessage> messages;
  EXPECT_TRUE(read_area_at(dir, type, &messages)) << dir;
  return messages;
}

// Hidden names are included, so leftover temporary files show up in the comparisons. The directory
// must exist. A set makes the result independent of the order readdir gives.
std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (struct dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
  }
  closedir(d);
  return names;
}

bool append_one(const std::string& dir, const std::string& subject, uint16_t type = kEcho,
                const FileSystem& files = real_file_system()) {
  HAREA area = MsgOpenAreaWith(dir.c_str(), MSGAREA_CREATE, type, area_testing::options_with(files));
  if (area == nullptr) return false;
  bool ok = write_message_at(area, subject, std::string("new text\r") + '\0');
  MsgCloseArea(area);
  return ok;
}

// The high-water mark smapi keeps as 1.msg.
std::string smapi_high_water_mark(uint16_t scanned_up_to) {
  MsgFileHeader h = {};
  std::strcpy(h.from, "-=|smapi internal|=-");
  std::strcpy(h.to, h.from);
  std::strcpy(h.subj, "High wadda' mark");
  std::strcpy(h.date, "01 Jan 24  00:00:00");
  h.attr = 0x010D;
  // The reader takes the high-water value from reply_to, so this field carries the number a test
  // expects back.
  h.reply_to = scanned_up_to;
  std::string bytes(kMsgHeaderSize, '\0');
  msg_encode_header(h, reinterpret_cast<uint8_t*>(bytes.data()));
  return bytes + "NOECHO\r\rPlease ignore.\r" + '\0';
}

}  // namespace

TEST(MsgArea, FileNumbersTakeDigitsAndMsgInAnyCase) {
  struct Case {
    const char* name;
    uint32_t number;
  };
  // The suffix must match to the end of the name, which rules out "1.msg~". 0 doubles as the "not
  // a message" result, so "0.msg" is no message either. 99999999999 is over the 0xFFFFFFFE limit
  // and is rejected while its digits are read.
  const Case cases[] = {{"1.msg", 1},       {"1234.MSG", 1234}, {"7.Msg", 7},   {"0.msg", 0},
                        {"lastread", 0},    {".msg", 0},        {"1.msg~", 0}, {"x1.msg", 0},
                        {"1.sqd", 0},       {"99999999999.msg", 0}, {".kelvo-1-0.tmp", 0}};
  for (const Case& c : cases) EXPECT_EQ(c.number, msg_file_number(c.name)) << c.name;
}

TEST(MsgArea, FixtureReadsWithItsOrdinaryFirstMessage) {
  TempDir dir;
  Api api;
  put_fixture(dir.file("a"));
  std::vector<StoredMessage> messages = read_dir(dir.file("a"));
  ASSERT_EQ(6u, messages.size());
  EXPECT_EQ(1u, messages[0].number) << "1.msg here is an ordinary message";
  EXPECT_EQ(64u, messages[0].ctrl.size()) << "63 bytes of kludges and the NUL";
  // A message without kludges has an empty control string, not a lone NUL.
  EXPECT_EQ(0u, messages[3].ctrl.size());
  EXPECT_EQ(10345u, messages[2].text.size());
}

TEST(MsgArea, UpperCaseNamesAndOtherFilesOfTheDirectory) {
  TempDir dir;
  Api api;
  std::string area = dir.file("a");
  put_fixture(area);
  // Number 3 is still listed, as the suffix is compared without case. Opening it fails on 3.msg
  // with ENOENT and then finds 3.MSG.
  std::rename((area + "/3.msg").c_str(), (area + "/3.MSG").c_str());
  write_file(area + "/lastread", "\x01\x00");
  write_file(area + "/.hidden-lock", "");
  write_file(area + "/notes.txt", "x");
  std::vector<StoredMessage> messages = read_dir(area);
  ASSERT_EQ(6u, messages.size());
  EXPECT_EQ(3u, messages[2].number);
  EXPECT_EQ(10345u, messages[2].text.size());
}

TEST(MsgArea, BothCasesOfOneNumberCountOnceAndTheLowerCaseWins) {
  TempDir dir;
  Api api;
  std::string area = dir.file("a");
  put_fixture(area);
  // The directory now yields number 2 twice. The listing drops the duplicate, and opening tries
  // ".msg" before ".MSG".
  write_file(area + "/2.MSG", fixture_file(5));
  std::vector<StoredMessage> messages = read_dir(area);
  ASSERT_EQ(6u, messages.size());
  EXPECT_EQ(read_dir(area)[1].text, messages[1].text);
  EXPECT_STREQ("Re: Welcome to the sample echo", messages[1].header.subj);
}

TEST(MsgArea, HighWaterMarkIsHiddenAndGivesTheHighWater) {
  TempDir dir;
  Api api;
  std::string area = dir.file("a");
  put_fixture(area);
  write_file(area + "/1.msg", smapi_high_water_mark(4));
  HAREA a = MsgOpenArea(area.c_str(), MSGAREA_NORMAL, kEcho);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(4u, MsgGetHighWater(a));
  // Taking 1 out of the listing leaves 2 to 6, so five messages are counted while the highest
  // number stays 6.
  EXPECT_EQ(5u, MsgNumMsg(a));
  EXPECT_EQ(6u, MsgHighMsg(a));
  // The number is refused before any file is opened, because 1.msg does exist and would otherwise
  // decode as a message.
  EXPECT_EQ(nullptr, MsgOpenMsg(a, MOPEN_RW, 1));
  EXPECT_EQ(MERR_NOENT, msgapierr);
  ASSERT_TRUE(write_message_at(a, "after the mark", std::string("x\r") + '\0'));
  MsgCloseArea(a);
  EXPECT_TRUE(file_exists(area + "/7.msg"));
  EXPECT_EQ(smapi_high_water_mark(4), read_file(area + "/1.msg")) << "the mark is left alone";
}

TEST(MsgArea, EchoAreaNumbersStartAtTwoNetmailAtOne) {
  TempDir dir;
  Api api;
  // An empty area has highest number 0, so the next would be 1; an echo area raises that to 2.
  // Netmail has no mark to make room for and uses 1.
  ASSERT_TRUE(append_one(dir.file("echo"), "first"));
  ASSERT_TRUE(append_one(dir.file("echo"), "second"));
  EXPECT_EQ((std::set<std::string>{"2.msg", "3.msg"}), names_in(dir.file("echo")));
  ASSERT_TRUE(append_one(dir.file("net"), "first", MSGTYPE_SDM));
  EXPECT_EQ((std::set<std::string>{"1.msg"}), names_in(dir.file("net")));
}

TEST(MsgArea, NewNumberIsAfterTheHighestAndGapsStay) {
  TempDir dir;
  Api api;
  std::string area = dir.file("a");
  make_directories(area);
  write_file(area + "/5.msg", fixture_file(1));
  // The upper-case name counts towards the highest number, so the new message becomes 17 + 1 = 18
  // and the gap from 6 to 16 is not filled.
  write_file(area + "/17.MSG", fixture_file(2));
  ASSERT_TRUE(append_one(area, "new"));
  EXPECT_TRUE(file_exists(area + "/18.msg"));
  std::vector<StoredMessage> messages = read_dir(area);
  ASSERT_EQ(3u, messages.size());
  EXPECT_EQ(18u, messages[2].number);
}

TEST(MsgArea, NumberTakenMeanwhileByAnotherWriterIsSkipped) {
  TempDir dir;
  Api api;
  std::string area = dir.file("a");
  put_fixture(area);
  HAREA a = MsgOpenArea(area.c_str(), MSGAREA_NORMAL, kEcho);
  write_file(area + "/7.msg", fixture_file(6));  // another tosser, after our listing
  // The open area still believes 6 is the highest and tries 7. Publishing fails with EEXIST, the
  // directory is listed again, and the next candidate is 8.
  ASSERT_TRUE(write_message_at(a, "ours", std::string("ours\r") + '\0'));
  MsgCloseArea(a);
  EXPECT_EQ(fixture_file(6), read_file(area + "/7.msg")) << "not overwritten";
  std::vector<StoredMessage> messages = read_dir(area);
  ASSERT_EQ(8u, messages.size());
  EXPECT_STREQ("ours", messages[7].header.subj);
  EXPECT_EQ(8u, messages[7].number);
}

TEST(MsgArea, WriteCutShortNeverLeavesAHalfMessageUnderANumber) {
  TempDir dir;
  Api api;
  std::string area = dir.file("a");
  put_fixture(area);
  const std::set<std::string> before = names_in(area);
  FaultyFileSystem files;
  for (int64_t cut = 0; cut < 400; ++cut) {
    files.write_budget = cut;
    bool stored = append_one(area, "cut", kEcho, files);
    std::vector<StoredMessage> messages = read_dir(area);
    ASSERT_GE(messages.size(), 6u) << cut;
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(i + 1, messages[i].number);
    for (size_t i = 6; i < messages.size(); ++i) {
      ASSERT_EQ(std::string("new text\r") + '\0', messages[i].text) << "cut " << cut;
    }
    if (stored) break;
  }
  // What killed writes leave is hidden temporary files, which readers pass
  // over and a later listing removes once their writer is gone.
  for (const std::string& name : names_in(area)) {
    if (before.count(name) == 0 && msg_file_number(name.c_str()) == 0) {
      EXPECT_EQ(0u, name.rfind(".kelvo-", 0)) << name;
    }
  }
}

// A batch through MsgStoreNewMsgs, whose files are written ahead of their
// naming: whatever the disk lets through, the messages stored are the
// first ones, whole and in order under rising numbers, the count and the
// UIDs say which, and a number another writer took meanwhile keeps its
// file.
TEST(MsgArea, ABatchIsStoredWholeAndInOrderWhateverTheDiskTakes) {
  const std::vector<std::string> subjects = {"one", "two", "three", "four", "five"};
  for (bool hard_links : {true, false}) {
    for (int64_t budget : {-1, 0, 150, 250, 450, 700, 950, 1400}) {
      SCOPED_TRACE((hard_links ? "links, budget " : "no links, budget ") + std::to_string(budget));
      TempDir dir;
      Api api;
      std::string area = dir.file("a");
      put_fixture(area);
      FaultyFileSystem files;
      files.hard_links = hard_links;
      HAREA a = MsgOpenAreaWith(area.c_str(), MSGAREA_NORMAL, kEcho, area_testing::options_with(files));
      ASSERT_NE(a, nullptr);
      write_file(area + "/8.msg", fixture_file(6));  // another tosser, after our listing
      std::vector<std::string> texts, controls;
      std::vector<MsgNewMsg> batch;
      for (size_t i = 0; i < subjects.size(); ++i) {
        texts.push_back(subjects[i] + " text\r" + '\0');
        controls.push_back("\x01MSGID: 2:250/10 " + std::to_string(i + 1));
      }
      for (size_t i = 0; i < subjects.size(); ++i) {
        MsgNewMsg message;
        std::strcpy(message.header.subj, subjects[i].c_str());
        message.header.attr = MSGLOCAL;
        message.ctrl = controls[i];
        message.text = texts[i];
        batch.push_back(message);
      }
      files.write_budget = budget;
      uint32_t uids[5] = {};
      size_t stored = MsgStoreNewMsgs(a, batch, uids);
      files.write_budget = -1;
      MsgCloseArea(a);

      if (budget < 0) {
        EXPECT_EQ(stored, subjects.size());
      }
      EXPECT_EQ(fixture_file(6), read_file(area + "/8.msg")) << "not overwritten";
      std::vector<StoredMessage> ours;
      for (const StoredMessage& message : read_dir(area))
        if (message.number > 6 && message.number != 8) ours.push_back(message);
      ASSERT_EQ(ours.size(), stored);
      for (size_t i = 0; i < stored; ++i) {
        EXPECT_STREQ(subjects[i].c_str(), ours[i].header.subj);
        EXPECT_EQ(texts[i], ours[i].text);
        EXPECT_NE(ours[i].ctrl.find(controls[i].substr(1)), std::string::npos) << ours[i].ctrl;
        EXPECT_EQ(uids[i], ours[i].number);
      }
      for (const std::string& name : names_in(area)) {
        if (msg_file_number(name.c_str()) == 0) {
          EXPECT_EQ(0u, name.rfind(".kelvo-", 0)) << name;
        }
      }
    }
  }
}

TEST(MsgArea, TemporaryFilesOfDeadWritersAreRemoved) {
  TempDir dir;
  Api api;
  std::string area = dir.file("a");
  put_fixture(area);
  // The number after the prefix is the writer's process id. This one fits pid_t but is above what
  // Linux hands out, so kill reports ESRCH and the file counts as stale.
  write_file(area + "/.kelvo-2147483646-0.tmp", "half");
  std::string ours = area + "/.kelvo-" + std::to_string(getpid()) + "-99.tmp";
  write_file(ours, "in progress");
  // Called only for its side effect: listing the directory is what removes stale temporary files.
  read_dir(area);
  EXPECT_FALSE(file_exists(area + "/.kelvo-2147483646-0.tmp"));
  EXPECT_TRUE(file_exists(ours)) << "a live writer's file stays";
}

TEST(MsgArea, GarbageAndTruncatedFilesArePassedOver) {
  TempDir dir;
  Api api;
  std::string area = dir.file("a");
  make_directories(area);
  std::string good = test_vectors::msg_one_message_file();
  // Every length is tried, including 0 and the full file. Below the 190-byte header nothing can be
  // decoded; from there on the message exists, with its text possibly cut.
  for (size_t size = 0; size <= good.size(); ++size) {
    write_file(area + "/2.msg", good.substr(0, size));
    std::vector<StoredMessage> messages = read_dir(area);
    if (size < kMsgHeaderSize) {
      EXPECT_TRUE(messages.empty()) << size;
    } else {
      ASSERT_EQ(1u, messages.size()) << size;
      EXPECT_LE(messages[0].text.size(), size - kMsgHeaderSize) << size;
    }
  }
  std::string noise;
  // A fixed formula keeps the noise the same on every run. 7919 is odd, so any 256 bytes in a row
  // contain each byte value once.
  for (int i = 0; i < 600; ++i) noise += static_cast<char>((i * 7919) & 0xFF);
  // The sizes lie closely around the 190-byte header, where a file changes from too short to
  // decodable.
  for (size_t size : {0u, 10u, 189u, 190u, 191u, 300u, 600u}) {
    write_file(area + "/2.msg", noise.substr(0, size));
    read_dir(area);
  }
  // The listing goes by name alone and counts this as number 3. Failing to read it must not keep
  // number 4 from being reached.
  make_directories(area + "/3.msg");  // a directory with a message's name
  write_file(area + "/4.msg", good);
  std::vector<StoredMessage> messages = read_dir(area);
  // 2.msg still holds 600 bytes of noise and may read as a message, so only the last entry is
  // checked and not the count.
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(4u, messages.back().number);
}

// What is wrong and which file it is in, as the area kind reports it.
TEST(MsgArea, FailuresSayWhichFile) {
  TempDir dir;
  Api api;
  std::string area_dir = dir.file("a");
  put_fixture(area_dir);
  write_file(area_dir + "/1.msg", smapi_high_water_mark(3));
  write_file(area_dir + "/2.msg", fixture_file(2).substr(0, 100));
  HAREA area = MsgOpenArea(area_dir.c_str(), MSGAREA_NORMAL, kEcho);
  ASSERT_NE(nullptr, area);
  struct Case {
    uint32_t number;
    uint16_t error;
    std::string message;
  };
  const Case cases[] = {
      {2, MERR_BADF, area_dir + "/2.msg: message header: 100 bytes, needs 190"},
      {7, MERR_NOENT, area_dir + "/7.msg: " + std::strerror(ENOENT)},
      {1, MERR_NOENT, area_dir + ": 1.msg is the high-water mark"},
  };
  for (const Case& c : cases) {
    MsgMessage message;
    message.area = area;
    // Calling through the kind's table gives the full status with its message text, where the
    // public functions are checked in these tests by msgapierr alone.
    MsgApiStatus opened = area->kind->message_open(*area, c.number, message);
    EXPECT_EQ(c.error, opened.error) << c.number;
    EXPECT_EQ(c.message, opened.message()) << c.number;
  }
  MsgCloseArea(area);

  // A bare area is enough here: the open fails on the stat result, before the directory is listed.
  MsgArea not_a_directory;
  not_a_directory.kind = &kMsgAreaKind;
  not_a_directory.type = kEcho;
  MsgApiStatus opened = kMsgAreaKind.open(not_a_directory, area_dir + "/3.msg", MSGAREA_NORMAL);
  EXPECT_EQ(MERR_BADF, opened.error);
  EXPECT_EQ(area_dir + "/3.msg: not a directory", opened.message());
}

TEST(MsgArea, ChangedBytesOfAMessageNeverCrash) {
  TempDir dir;
  Api api;
  std::string area = dir.file("a");
  make_directories(area);
  std::string good = fixture_file(1);
  for (size_t pos = 0; pos < good.size(); ++pos) {
    // 0x01 changes the lowest bit and 0xFF inverts the whole byte, which gives a near miss and a
    // far one at each position.
    for (int flip : {0x01, 0xFF}) {
      std::string bad = good;
      bad[pos] = static_cast<char>(bad[pos] ^ flip);
      write_file(area + "/2.msg", bad);
      std::vector<StoredMessage> messages = read_dir(area);
      ASSERT_EQ(1u, messages.size()) << pos;
      // A changed byte may move the border between kludges and text, so the text length has only
      // an upper limit: all that follows the header.
      EXPECT_LE(messages[0].text.size(), good.size() - kMsgHeaderSize) << pos;
    }
  }
}

TEST(MsgArea, MissingDirectoryIsCreatedWithItsParentsOnlyWhenAsked) {
  TempDir dir;
  Api api;
  std::string area = dir.file("x/y/z");
  EXPECT_EQ(nullptr, MsgOpenArea(area.c_str(), MSGAREA_NORMAL, kEcho));
  EXPECT_EQ(MERR_NOENT, msgapierr);
  HAREA a = MsgOpenArea(area.c_str(), MSGAREA_CREATE, kEcho);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(0u, MsgHighMsg(a));
  MsgCloseArea(a);
  write_file(dir.file("plain"), "x");
  // MSGAREA_CREATE makes a directory only when nothing has that name. An existing plain file is
  // reported as an error and is not replaced.
  EXPECT_EQ(nullptr, MsgOpenArea(dir.file("plain").c_str(), MSGAREA_CREATE, kEcho));
  EXPECT_EQ(MERR_BADF, msgapierr);
}

TEST(MsgArea, ListingIsTakenAgainAtLock) {
  TempDir dir;
  Api api;
  std::string area = dir.file("a");
  put_fixture(area);
  HAREA a = MsgOpenArea(area.c_str(), MSGAREA_NORMAL, kEcho);
  write_file(area + "/9.msg", fixture_file(6));
  // The highest number comes from the listing taken at open, so 9 is not seen until the lock lists
  // the directory again.
  EXPECT_EQ(6u, MsgHighMsg(a));
  ASSERT_EQ(0, MsgLock(a));
  EXPECT_EQ(9u, MsgHighMsg(a));
  MsgUnlock(a);
  MsgCloseArea(a);
}

// The listing is kept over locks only while the directory is unchanged
// but for this handle's own files: what another program adds or removes
// between two locks shows at the second.
TEST(MsgArea, AListingKeptOverLocksStillShowsWhatOthersChanged) {
  TempDir dir;
  Api api;
  std::string area = dir.file("a");
  put_fixture(area);
  HAREA a = MsgOpenArea(area.c_str(), MSGAREA_NORMAL, kEcho);
  ASSERT_TRUE(write_message_at(a, "ours", std::string("ours\r") + '\0'));
  uint32_t high = MsgHighMsg(a), count = MsgNumMsg(a);
  ASSERT_EQ(0, MsgLock(a));
  EXPECT_EQ(high, MsgHighMsg(a));
  EXPECT_EQ(count, MsgNumMsg(a));
  MsgUnlock(a);
  write_file(area + "/" + std::to_string(high + 5) + ".msg", fixture_file(6));
  ASSERT_EQ(0, unlink((area + "/3.msg").c_str()));
  ASSERT_EQ(0, MsgLock(a));
  EXPECT_EQ(high + 5, MsgHighMsg(a));
  EXPECT_EQ(count, MsgNumMsg(a));
  EXPECT_EQ(4u, MsgNextNumber(a, 2));
  MsgUnlock(a);
  MsgCloseArea(a);
}

TEST(MsgArea, AFullDiskRefusesTheMessageAndLeavesNoFile) {
  TempDir dir;
  Api api;
  std::string area = dir.file("a");
  put_fixture(area);
  const std::set<std::string> before = names_in(area);
  for (bool hard_links : {true, false}) {
    FaultyFileSystem full;
    full.disk_full = true;
    full.hard_links = hard_links;
    msgapierr = MERR_NONE;
    EXPECT_FALSE(append_one(area, "refused", kEcho, full)) << hard_links;
    EXPECT_EQ(MERR_NODS, msgapierr) << hard_links;
    EXPECT_EQ(before, names_in(area)) << hard_links;
  }
}

TEST(MsgArea, FileSystemWithoutHardLinksStillTakesMessages) {
  TempDir dir;
  Api api;
  FaultyFileSystem vfat;
  vfat.hard_links = false;
  EXPECT_TRUE(append_one(dir.file("vfat"), "one", kEcho, vfat));
  EXPECT_TRUE(append_one(dir.file("vfat"), "two", kEcho, vfat));
  EXPECT_EQ((std::set<std::string>{"2.msg", "3.msg"}), names_in(dir.file("vfat")));
  std::vector<StoredMessage> messages = read_dir(dir.file("vfat"));
  ASSERT_EQ(2u, messages.size());
  EXPECT_STREQ("two", messages[1].header.subj);
}
