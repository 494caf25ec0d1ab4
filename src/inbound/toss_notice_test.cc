#include "inbound/toss_notice.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/test_support.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(TossList, AddsEachEntryOnceToWhatTheFileHolds) {
  struct Case {
    const char* held;  // nullptr: no file
    std::vector<std::string> entries;
    const char* after;
  } cases[] = {
      {nullptr, {"ALT.TEST", "TWO.ECHO"}, "ALT.TEST\nTWO.ECHO\n"},
      {"FIDOTEST\n", {"ALT.TEST"}, "FIDOTEST\nALT.TEST\n"},
      {"FIDOTEST", {"ALT.TEST"}, "FIDOTEST\nALT.TEST\n"},
      {"alt.test\r\nOTHER\n", {"ALT.TEST", "OTHER", "NEW"}, "alt.test\r\nOTHER\nNEW\n"},
      {"ALT.TEST\n", {"ALT.TEST"}, "ALT.TEST\n"},
      {nullptr, {"A", "a", "A"}, "A\n"},
      {nullptr, {}, nullptr},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.file("echotoss.log");
    if (c.held) write_file(path, c.held);
    EXPECT_EQ(toss_list_add(path, c.entries), "") << (c.held ? c.held : "(none)");
    if (c.after)
      EXPECT_EQ(read_file(path), c.after) << (c.held ? c.held : "(none)");
    else
      EXPECT_FALSE(testing_support::file_exists(path));
  }
}

TEST(TossList, AFileThatCannotBeWrittenIsSaid) {
  TempDir dir;
  std::string problem = toss_list_add(dir.file("missing/echotoss.log"), {"ALT.TEST"});
  EXPECT_EQ(problem, dir.file("missing/echotoss.log") + ": No such file or directory");
}

TEST(TossNotice, TagsGoToTheTossLogAndPathsToEchomailJam) {
  TempDir dir;
  ReceivedAreas received = {{"$" + dir.file("squish"), "ALT.TEST"}, {dir.file("msg"), "TWO.ECHO"}};
  toss_notice_write(received, dir.file("echotoss.log"), dir.file("echomail.jam"));
  EXPECT_EQ(read_file(dir.file("echotoss.log")), "ALT.TEST\nTWO.ECHO\n");
  EXPECT_EQ(read_file(dir.file("echomail.jam")), dir.file("squish") + "\n" + dir.file("msg") + "\n");
  toss_notice_write(received, "", "");
  EXPECT_EQ(read_file(dir.file("echotoss.log")), "ALT.TEST\nTWO.ECHO\n");
}

}  // namespace
