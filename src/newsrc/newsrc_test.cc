#include "newsrc/newsrc.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>

#include "support/test_support.h"

namespace {

using namespace std::string_literals;
using testing_support::entries_in;
using testing_support::file_exists;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

struct RoundTrip {
  const char* file;
  const char* written;
};

// What the reader makes of a line, shown by what the writer gives back.
TEST(NewsrcFormat, LinesReadAndWrittenBack) {
  // The set ends at the first item that is not a number, and what was read before it stays: "7-"
  // loses its 7 too, because the range is stored only once both ends are read. The CR of the DOS
  // line goes as the one-character separator behind the 6. A blank in a name does not stop it from
  // being a group.
  const RoundTrip cases[] = {
      {"comp.lang.misc: 1-523,525,530-540\n", "comp.lang.misc: 1-523,525,530-540\n"},
      {"alt.test!\n", "alt.test! \n"},
      {"alt.test! \ncomp.os.misc: 5\n", "alt.test! \ncomp.os.misc: 5\n"},
      {"a.b: 7-3\n", "a.b: 3-7\n"},
      {"a.b: 1-5,6-9\n", "a.b: 1-9\n"},
      {"a.b: 1-5,3-4\n", "a.b: 1-5\n"},
      {"a.b: 1-5,7\n", "a.b: 1-5,7\n"},
      {"a b: 1\n", "a b: 1\n"},
      {"no.line.end: 1-4", "no.line.end: 1-4\n"},
      {"dos.line: 1-4,6\r\n", "dos.line: 1-4,6\n"},
      {"no.blank:1-4\n", "no.blank: 1-4\n"},
      {"a.b: 1-5,7-\n", "a.b: 1-5\n"},
      {"a.b: 1-5 junk 9\nc.d: 2\n", "a.b: 1-5\nc.d: 2\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(newsrc_format(newsrc_parse(c.file)), c.written) << "file: " << c.file;
  }
}

TEST(NewsrcFormat, ReadsMarkAndRanges) {
  SubscriptionList groups = newsrc_parse("comp.lang.misc: 1-523,525,530-540\nalt.test!\n");
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].name, "comp.lang.misc");
  EXPECT_TRUE(groups[0].subscribed);
  EXPECT_EQ(groups[0].read_ranges, (ReadSet{{1, 523}, {525, 525}, {530, 540}}));
  EXPECT_EQ(groups[1].name, "alt.test");
  EXPECT_FALSE(groups[1].subscribed);
  EXPECT_TRUE(groups[1].read_ranges.empty());
}

// Lines that are not groups stay as they stood, in their place, whatever
// they hold; the groups around them are read as if they were not there.
TEST(NewsrcFormat, LinesThatAreNotGroupsAreKeptByteForByte) {
  const std::string long_name(5000, 'n');
  // Each line fails one condition of parse_group: some have no ':' or '!', some begin with no
  // ASCII letter although a mark follows, and the last has a name of 5000 bytes where 4095 is the
  // limit. The s suffix keeps the zero byte in the binary line.
  const std::string kept[] = {
      "# groups carried for the Linux echo",
      "",
      "   ",
      "alt.test 0000000523 0000000501 y",
      "comp.lang.c++ 90 1 m",
      ":starts.with.mark 4",
      "!starts.with.the.other.mark",
      "1st.group: 1-3",
      "#comp.os.linux.misc: 1-5",
      "\tindented: 7",
      "dos.comment\r",
      "bin\0ary\xff no mark"s,
      long_name + ": 1",
  };
  for (const std::string& line : kept) {
    std::string file = "good.one: 1-3\n" + line + "\ngood.two! 8\n";
    SubscriptionList groups = newsrc_parse(file);
    ASSERT_EQ(groups.size(), 3u) << "line: " << line;
    EXPECT_EQ(groups[1].kept_line, line);
    EXPECT_FALSE(groups[1].subscribed);
    EXPECT_EQ(newsrc_format(groups), file) << "line: " << line;
  }
}

TEST(NewsrcFormat, ANumberOutsideTheFormatEndsTheSet) {
  // Both long numbers pass INT32_MAX at their tenth digit, well before the limit of 255 digits.
  // The 1 read earlier stays, while "huge" is left a group with an empty set. Bytes such as zero
  // or 0xff are allowed in a name after its first letter.
  std::string long_number(300, '7');
  std::string file = "big.number: 1," + long_number + "\nhuge: 99999999999\nbin\0ary\xff\x01: 2\n"s;
  EXPECT_EQ(newsrc_format(newsrc_parse(file)), "big.number: 1\nhuge: \nbin\0ary\xff\x01: 2\n"s);
  EXPECT_TRUE(newsrc_parse("").empty());
  EXPECT_FALSE(newsrc_has_groups(newsrc_parse("# nothing carried yet\n\n")));
  EXPECT_TRUE(newsrc_has_groups(newsrc_parse("# one\na.b! \n")));
}

struct OrderCase {
  const char* line;
  const char* written;
};

TEST(NewsrcFormat, ReadSetItemsAreReadInAnyOrder) {
  // Items are sorted by their first number before they are joined: 10-20,1-5,4-12 becomes
  // 1-5,4-12,10-20, then 1-12,10-20, then 1-20.
  const OrderCase cases[] = {
      {"g: 5,10,1", "g: 1,5,10"},
      {"g: 9,8,7", "g: 7-9"},
      {"g: 103,1-100", "g: 1-100,103"},
      {"g: 10-20,1-5,4-12", "g: 1-20"},
      {"g: 30-40,1-5,35-50,6", "g: 1-6,30-50"},
      {"g: 7-3,1", "g: 1,3-7"},
      {"g: 5,5,5", "g: 5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(newsrc_format(newsrc_parse(c.line)), std::string(c.written) + "\n") << c.line;
  }
}

// Whatever the items, the set read holds exactly their numbers, ascending,
// apart and not adjoining.
TEST(NewsrcFormat, AnyListOfItemsGivesAProperSetOfTheSameNumbers) {
  // The fixed seed gives the same lines on each run. Up to eight items from 1 to 60 overlap or
  // adjoin often.
  std::mt19937 random(11);
  for (int round = 0; round < 500; ++round) {
    std::set<int32_t> numbers;
    std::string line = "g: ";
    int items = static_cast<int>(random() % 8) + 1;
    for (int i = 0; i < items; ++i) {
      int32_t a = static_cast<int32_t>(random() % 60) + 1;
      int32_t b = random() % 3 == 0 ? a : static_cast<int32_t>(random() % 60) + 1;
      for (int32_t n = std::min(a, b); n <= std::max(a, b); ++n) numbers.insert(n);
      line += (i ? "," : "") + std::to_string(a) + (a == b ? "" : "-" + std::to_string(b));
    }
    ReadSet set = newsrc_parse(line)[0].read_ranges;
    std::set<int32_t> read;
    for (size_t i = 0; i < set.size(); ++i) {
      ASSERT_LE(set[i].first, set[i].last) << line;
      if (i > 0) {
        // One number at least must be missing between two ranges: 1-5 followed by 6-9 fails here,
        // since 6 is not above 5 + 1.
        ASSERT_GT(int64_t{set[i].first}, int64_t{set[i - 1].last} + 1) << line;
      }
      for (int32_t n = set[i].first; n <= set[i].last; ++n) read.insert(n);
    }
    EXPECT_EQ(read, numbers) << line;
  }
}

class NewsrcFile : public testing::Test {
 protected:
  TempDir home;
  // Must stay below home, whose path it uses: members are initialized in the order of their
  // declaration.
  NewsrcLocation newsrc{home.path, home.file("newsrc"), "kelvo"};
};

TEST_F(NewsrcFile, MissingFileIsReportedAndGivesNothing) {
  testing::internal::CaptureStderr();
  EXPECT_FALSE(newsrc_read(newsrc));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kelvo: can't open " + home.file("newsrc") + "\n");
}

TEST_F(NewsrcFile, EmptyFileGivesNothingQuietly) {
  write_file(home.file("newsrc"), "");
  testing::internal::CaptureStderr();
  // Stops the test on an empty optional, which the next line would dereference.
  ASSERT_TRUE(newsrc_read(newsrc));
  EXPECT_TRUE(newsrc_read(newsrc)->empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(NewsrcFile, EachWriteKeepsThePreviousFileAsOld) {
  write_file(home.file("newsrc"), "a.b: 1-3\n");
  SubscriptionList groups = *newsrc_read(newsrc);
  // Widens 1-3 to 1-4 in memory only. The write then links the current file to newsrc.old before
  // the rename, so the old name keeps 1-3; the second write replaces that backup with 1-4.
  range_add(4, groups[0].read_ranges);
  ASSERT_EQ(newsrc_write(newsrc, groups), 1);
  EXPECT_EQ(read_file(home.file("newsrc")), "a.b: 1-4\n");
  EXPECT_EQ(read_file(home.file("newsrc.old")), "a.b: 1-3\n");

  range_add(5, groups[0].read_ranges);
  ASSERT_EQ(newsrc_write(newsrc, groups), 1);
  EXPECT_EQ(read_file(home.file("newsrc")), "a.b: 1-5\n");
  EXPECT_EQ(read_file(home.file("newsrc.old")), "a.b: 1-4\n");
}

// Writes in the middle of a group leave newsrc.old with the state from
// before the group.
TEST_F(NewsrcFile, ACheckpointLeavesTheOldFileAlone) {
  write_file(home.file("newsrc"), "a.b: 1-3\n");
  SubscriptionList groups = *newsrc_read(newsrc);
  ASSERT_EQ(newsrc_write(newsrc, groups), 1);
  range_add(4, groups[0].read_ranges);
  // A checkpoint skips keep_backup, so newsrc.old still holds what the full write above put there.
  ASSERT_EQ(newsrc_write(newsrc, groups, kNewsrcCheckpoint), 1);
  range_add(5, groups[0].read_ranges);
  ASSERT_EQ(newsrc_write(newsrc, groups, kNewsrcCheckpoint), 1);
  EXPECT_EQ(read_file(home.file("newsrc")), "a.b: 1-5\n");
  EXPECT_EQ(read_file(home.file("newsrc.old")), "a.b: 1-3\n");
  EXPECT_EQ(entries_in(home.path), 2);
}

TEST_F(NewsrcFile, AProbeWritesBesideAndLeavesNothing) {
  // The set is out of order on purpose: formatted it would read 1-3, so unchanged bytes show that
  // the probe did not replace the file.
  write_file(home.file("newsrc"), "# mine\na.b: 3,1-2\n");
  ASSERT_EQ(newsrc_probe(newsrc, *newsrc_read(newsrc)), 1);
  EXPECT_EQ(read_file(home.file("newsrc")), "# mine\na.b: 3,1-2\n");
  EXPECT_EQ(entries_in(home.path), 1);

  newsrc.home = home.file("gone");
  newsrc.path = newsrc.home + "/newsrc";
  testing::internal::CaptureStderr();
  EXPECT_EQ(newsrc_probe(newsrc, newsrc_parse("a.b: 1\n")), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "kelvo: can't write " + newsrc.path + "\n");
}

TEST_F(NewsrcFile, FirstWriteMakesNoOldFileAndLeavesNoTemporary) {
  ASSERT_EQ(newsrc_write(newsrc, newsrc_parse("a.b: 1\n")), 1);
  // keep_backup returns early when there is no newsrc to stat.
  EXPECT_FALSE(file_exists(home.file("newsrc.old")));
  EXPECT_EQ(read_file(home.file("newsrc")), "a.b: 1\n");
  EXPECT_EQ(entries_in(home.path), 1);
}

TEST_F(NewsrcFile, WriteKeepsThePermissionsOfTheFile) {
  write_file(home.file("newsrc"), "a.b: 1\n");
  // The rename puts a new file at the name, so the mode has to be carried over. chmod sets it
  // exactly, whatever the umask.
  chmod(home.file("newsrc").c_str(), 0640);
  ASSERT_EQ(newsrc_write(newsrc, newsrc_parse("a.b: 1-2\n")), 1);
  struct stat info;
  ASSERT_EQ(stat(home.file("newsrc").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// A newsrc that cannot be replaced (here a directory stands at its name)
// stays as it was, and nothing is left behind.
TEST_F(NewsrcFile, FailedWriteLeavesTheFileAlone) {
  // A plain file cannot be renamed over a directory, and keep_backup passes over what is not a
  // regular file, so no newsrc.old appears either. The one entry counted below is this directory.
  mkdir(home.file("newsrc").c_str(), 0755);
  write_file(home.file("newsrc/keep"), "x");
  testing::internal::CaptureStderr();
  EXPECT_EQ(newsrc_write(newsrc, newsrc_parse("a.b: 1\n")), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kelvo: can't write " + home.file("newsrc") + "\n");
  EXPECT_EQ(read_file(home.file("newsrc/keep")), "x");
  EXPECT_EQ(entries_in(home.path), 1);

  // Here home is itself a plain file, so the temporary file cannot be created in it.
  newsrc.home = home.file("not-a-directory");
  newsrc.path = newsrc.home + "/newsrc";
  write_file(newsrc.home, "");
  testing::internal::CaptureStderr();
  EXPECT_EQ(newsrc_write(newsrc, newsrc_parse("a.b: 1\n")), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("can't write"), std::string::npos);
}

// However a writer dies, a complete newsrc stands at its name: the old
// contents or the new ones, never a part.
TEST_F(NewsrcFile, KilledWriterLeavesACompleteFile) {
  SubscriptionList before, after;
  // Makes each list about half a megabyte, so that a kill has a chance to land in the middle of a
  // write.
  for (int i = 0; i < 20000; ++i) {
    std::string number = std::to_string(i);
    before.push_back(NewsrcGroup{"group.before." + number, {{1, i + 1}}, true, std::nullopt});
    after.push_back(NewsrcGroup{"group.after." + number, {{1, i + 2}}, true, std::nullopt});
  }
  const std::string old_bytes = newsrc_format(before);
  const std::string new_bytes = newsrc_format(after);
  write_file(home.file("newsrc"), old_bytes);
  for (int delay_us : {0, 200, 1000, 3000, 6000, 10000, 20000}) {
    pid_t child = fork();
    // Must come before the kill: with a child of -1, kill would signal every process this user may
    // signal.
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child never returns into the test runner; SIGKILL is what ends it.
      for (;;) {
        newsrc_write(newsrc, after);
        newsrc_write(newsrc, before);
      }
    }
    usleep(static_cast<useconds_t>(delay_us));
    kill(child, SIGKILL);
    // Once the child is reaped nothing writes any more, so the read below sees a settled file. The
    // next round starts from what this one left.
    waitpid(child, nullptr, 0);
    std::string now = read_file(home.file("newsrc"));
    // Comparing inside EXPECT_TRUE keeps both long texts out of a failure message.
    EXPECT_TRUE(now == old_bytes || now == new_bytes) << "after " << delay_us << " us";
  }
}

}  // namespace
