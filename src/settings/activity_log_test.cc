/*
 * Checks the text of an entry against fixed times, then the log file itself through opening,
 * writing, closing and reopening, and last a log that cannot be opened.
 */
#include "settings/activity_log.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace {

using testing_support::local_time;

TEST(ActivityLog, EntryLayout) {
  EXPECT_EQ(log_format_entry(local_time(2024, 7, 3, 14, 5, 9), "From:", "comp.os.misc",
                             "(12 articles)"),
            "07/03/24 14:05:09 From: comp.os.misc (12 articles)\n");
  // The year 2000 leaves 0 after the remainder and must still print as two digits.
  EXPECT_EQ(log_format_entry(local_time(2000, 1, 2, 0, 0, 0), "Req:", "ARTICLE", "345"),
            "01/02/00 00:00:00 Req: ARTICLE 345\n");
  EXPECT_EQ(log_format_entry(local_time(2025, 12, 31, 23, 59, 59), "To:  ", "a.b", "x@y.org"),
            "12/31/25 23:59:59 To:   a.b x@y.org\n");
  // Both separators stay when the fields are empty, hence the two spaces before the newline.
  EXPECT_EQ(log_format_entry(local_time(2025, 1, 1, 1, 1, 1), "Downloaded newsrc.all", "", ""),
            "01/01/25 01:01:01 Downloaded newsrc.all  \n");
  EXPECT_EQ(log_format_entry(local_time(2025, 1, 1, 1, 1, 1), "Rcv:", "", ""),
            "01/01/25 01:01:01 Rcv:  \n");
}

// Entries reach the file at once, and a second run appends to the first.
TEST(ActivityLog, EntriesAreFlushedAndAppended) {
  testing_support::TempDir home;
  std::string path = home.file("kelvo.log");
  log_open(path, "kelvo");
  ASSERT_TRUE(log_is_open());
  log_event("Req:", "ARTICLE", "1");
  // Read while the log is still open, so the entry is there only if it was flushed.
  std::string first = testing_support::read_file(path);
  // The stamp is 17 characters long and depends on the clock, so the comparison starts after it.
  EXPECT_EQ(first.substr(17), " Req: ARTICLE 1\n");
  log_close();

  log_open(path, "kelvo");
  log_event("Req:", "ARTICLE", "2");
  log_close();
  std::string both = testing_support::read_file(path);
  EXPECT_EQ(both.substr(0, first.size()), first);
  EXPECT_EQ(both.substr(first.size() + 17), " Req: ARTICLE 2\n");
}

TEST(ActivityLog, AnUnopenableLogIsReportedAndNothingIsWritten) {
  testing::internal::CaptureStderr();
  // Append mode creates a missing file but not a missing directory.
  log_open("/nonexistent/dir/kelvo.log", "kelvo");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("kelvo: can't open /nonexistent/dir/kelvo.log"),
            std::string::npos);
  EXPECT_FALSE(log_is_open());
  log_event("Req:", "ARTICLE", "1");
  log_close();
}

}  // namespace
