#include "inbound/import_progress.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/test_support.h"

namespace {

using testing_support::file_exists;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

struct ImportProgressTest : ::testing::Test {
  TempDir home;
  NewsrcLocation newsrc{home.path, home.file("newsrc"), "kelvo"};
  SubscriptionList groups = newsrc_parse("# carried\na.b: 1-10\n");
  // Holds references to newsrc and groups, so both must be declared before it, and a test's later
  // changes to them reach the next write.
  ImportProgress progress{newsrc, groups};
  ProgressClock::time_point start = progress.last_write;

  // Reads article `number` of a.b, as the import marks it, `after` the last
  // write.
  int article(int32_t number, ProgressClock::duration after = {}) {
    // The "# carried" line takes entry 0, which puts a.b at 1.
    range_add(number, groups[1].read_ranges);
    // With `after` at zero no time has passed, so only the article count can make a write due.
    return import_progress_article(progress, progress.last_write + after);
  }
};

TEST_F(ImportProgressTest, AWriteIsDueAfterSoManyArticlesOrSoLong) {
  EXPECT_FALSE(import_progress_due(progress, start));
  auto just_before = start + kCheckpointInterval - std::chrono::milliseconds(1);
  EXPECT_FALSE(import_progress_due(progress, just_before));
  EXPECT_TRUE(import_progress_due(progress, start + kCheckpointInterval));
  progress.articles_since_write = kCheckpointArticles - 1;
  EXPECT_FALSE(import_progress_due(progress, start));
  progress.articles_since_write = kCheckpointArticles;
  EXPECT_TRUE(import_progress_due(progress, start));
}

// A batch stored at once never leaves more unrecorded than a checkpoint's
// worth: newsrc is written before it when it would.
TEST_F(ImportProgressTest, RoomIsMadeForABatchBeforeItIsStored) {
  for (int32_t n = 11; n <= 70; ++n) ASSERT_EQ(article(n), 1);
  EXPECT_EQ(read_file(home.file("newsrc")), "") << "no write due yet";
  EXPECT_EQ(import_progress_make_room(progress, kCheckpointArticles - 60), 1);
  EXPECT_EQ(read_file(home.file("newsrc")), "") << "the batch fits";
  EXPECT_EQ(import_progress_make_room(progress, kCheckpointArticles - 59), 1);
  EXPECT_EQ(read_file(home.file("newsrc")), "# carried\na.b: 1-70\n");
  EXPECT_EQ(progress.articles_since_write, 0u);
}

TEST_F(ImportProgressTest, CheckpointsKeepTheOldFileFromBeforeTheBatchOfGroups) {
  write_file(home.file("newsrc"), "# carried\na.b: 1-10\n");
  int32_t number = 11;
  for (uint32_t i = 1; i < kCheckpointArticles; ++i) ASSERT_EQ(article(number++), 1);
  EXPECT_EQ(read_file(home.file("newsrc")), "# carried\na.b: 1-10\n");
  ASSERT_EQ(article(number++), 1);
  EXPECT_EQ(read_file(home.file("newsrc")), "# carried\na.b: 1-110\n");
  EXPECT_EQ(read_file(home.file("newsrc.old")), "# carried\na.b: 1-10\n");
  EXPECT_EQ(progress.articles_since_write, 0u);

  ASSERT_EQ(article(number++, kCheckpointInterval), 1);
  EXPECT_EQ(read_file(home.file("newsrc")), "# carried\na.b: 1-111\n");
  // A group's end writes only once a write is due: the groups after it
  // join its batch.
  ASSERT_EQ(article(number++), 1);
  ASSERT_EQ(import_progress_group_done(progress), 1);
  EXPECT_EQ(read_file(home.file("newsrc")), "# carried\na.b: 1-111\n");
  progress.last_write -= kCheckpointInterval;
  ASSERT_EQ(import_progress_group_done(progress), 1);
  EXPECT_EQ(read_file(home.file("newsrc")), "# carried\na.b: 1-112\n");
  EXPECT_EQ(read_file(home.file("newsrc.old")), "# carried\na.b: 1-10\n");

  // The next batch's first write moves newsrc.old on.
  ASSERT_EQ(article(number++), 1);
  ASSERT_EQ(import_progress_finish(progress), 1);
  EXPECT_EQ(read_file(home.file("newsrc")), "# carried\na.b: 1-113\n");
  EXPECT_EQ(read_file(home.file("newsrc.old")), "# carried\na.b: 1-112\n");
}

// Groups with nothing new change no read set: newsrc is not written for
// them, not even at the job's end.
TEST_F(ImportProgressTest, NothingChangedMeansNothingWritten) {
  progress.last_write -= kCheckpointInterval;
  ASSERT_EQ(import_progress_group_done(progress), 1);
  ASSERT_EQ(import_progress_finish(progress), 1);
  EXPECT_FALSE(file_exists(home.file("newsrc")));
  import_progress_changed(progress);
  ASSERT_EQ(import_progress_finish(progress), 1);
  EXPECT_EQ(read_file(home.file("newsrc")), "# carried\na.b: 1-10\n");
}

TEST_F(ImportProgressTest, AFailedWriteIsReportedWithItsReason) {
  newsrc = NewsrcLocation{home.file("gone"), home.file("gone/newsrc"), "kelvo"};
  testing::internal::CaptureStderr();
  EXPECT_EQ(article(11, kCheckpointInterval), 0);
  EXPECT_EQ(progress.write_error, ENOENT);
  EXPECT_EQ(import_progress_finish(progress), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kelvo: can't write " + home.file("gone/newsrc") + "\nkelvo: can't write " +
                home.file("gone/newsrc") + "\n");
  EXPECT_FALSE(file_exists(home.file("gone")));
}

}  // namespace
