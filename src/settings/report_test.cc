#include "settings/report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "settings/activity_log.h"
#include "settings/console.h"
#include "support/test_support.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;

TEST(Report, TheEntrySaysWhere) {
  struct Case {
    ReportPlace place;
    const char* where;
    const char* text;
  };
  const Case cases[] = {
      {{"", "", ""}, "kelvo", "x"},
      {{"inbound", "", ""}, "inbound", "x"},
      {{"inbound", "alt.test", "$/fido/alt"}, "inbound alt.test", "x (area $/fido/alt)"},
      {{"outbound", "alt.test", ""}, "outbound alt.test", "x"},
  };
  for (const Case& c : cases) {
    ReportEntry entry = report_entry(c.place, "x");
    EXPECT_EQ(c.where, entry.where) << c.where;
    EXPECT_EQ(c.text, entry.text) << c.where;
  }
}

// Every line of a message reaches standard error and the log, with the
// place it came from; outside the group's scope the group is gone.
TEST(Report, EachLineGoesToStandardErrorAndTheLog) {
  TempDir home;
  log_open(home.file("kelvo.log"), "kelvo");
  report_enter_job("outbound");
  testing::internal::CaptureStderr();
  {
    ReportGroupScope scope("alt.test", "/fido/alt");
    report_error("You cannot post to this server.\n440 Posting not allowed");
  }
  report_error("Couldn't connect\n");
  std::string err = testing::internal::GetCapturedStderr();
  log_close();
  report_enter_job("");
  EXPECT_EQ("You cannot post to this server.\n440 Posting not allowed\nCouldn't connect\n", err);
  std::string log = read_file(home.file("kelvo.log"));
  std::vector<std::string> entries;
  for (size_t at = 0; at < log.size(); at = log.find('\n', at) + 1)
    entries.push_back(log.substr(at + 18, log.find('\n', at) - at - 18));
  EXPECT_EQ((std::vector<std::string>{
                "Error: outbound alt.test You cannot post to this server. (area /fido/alt)",
                "Error: outbound alt.test 440 Posting not allowed (area /fido/alt)",
                "Error: outbound Couldn't connect",
            }),
            entries);
}

// Half a line on standard output is ended before the message, so that in
// a file that takes both the message starts a line.
TEST(Report, AnOpenLineOfStandardOutputEndsFirst) {
  char* bytes = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&bytes, &size);
  console_start(out, false, 0);
  console_begin_line("alt.test   ");
  testing::internal::CaptureStderr();
  report_error("refused");
  testing::internal::GetCapturedStderr();
  std::fclose(out);
  EXPECT_EQ("alt.test   \n", std::string(bytes, size));
  std::free(bytes);
  console_start(stdout, false, 0);
}

}  // namespace
