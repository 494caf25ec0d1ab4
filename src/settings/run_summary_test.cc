#include "settings/run_summary.h"

#include <gtest/gtest.h>

#include "settings/activity_log.h"
#include "settings/console.h"
#include "support/test_support.h"

namespace {

// The kAlreadyStored count stays 0 here; CountsAddUp raises it through skip.
GroupCounts inbound_counts(int64_t imported, int64_t missing, int64_t too_large, int64_t own) {
  GroupCounts counts;
  counts.imported = imported;
  counts.skipped[static_cast<size_t>(SkipReason::kMissing)] = missing;
  counts.skipped[static_cast<size_t>(SkipReason::kTooLarge)] = too_large;
  counts.skipped[static_cast<size_t>(SkipReason::kOwnPost)] = own;
  return counts;
}

GroupCounts ruled(SkipReason first, SkipReason second, SkipReason third) {
  GroupCounts counts;
  for (SkipReason reason : {first, second, third}) counts.skip(reason);
  return counts;
}

TEST(RunSummary, GroupTexts) {
  GroupCounts posted;
  posted.posted = 1;
  posted.refused = 2;
  struct Case {
    JobKind job;
    GroupCounts counts;
    const char* text;
  };
  const Case cases[] = {
      {JobKind::kInbound, inbound_counts(12, 2, 1, 0), "12 articles imported, 3 skipped (2 missing, 1 too large), 0.4 s"},
      {JobKind::kInbound, inbound_counts(1, 0, 0, 1), "1 article imported, 1 skipped (1 own post), 0.4 s"},
      {JobKind::kInbound, inbound_counts(0, 0, 0, 0), "0 articles imported, 0 skipped, 0.4 s"},
      {JobKind::kOutbound, posted, "1 message posted, 2 refused, 0.4 s"},
      {JobKind::kOutbound, GroupCounts{}, "0 messages posted, 0 refused, 0.4 s"},
      {JobKind::kInbound, ruled(SkipReason::kCrossPosted, SkipReason::kKilled, SkipReason::kBinary),
       "0 articles imported, 3 skipped (1 maxcrosspost, 1 killfile, 1 binary), 0.4 s"},
      {JobKind::kOutbound, ruled(SkipReason::kKilled, SkipReason::kTooOld, SkipReason::kTooOld),
       "0 messages posted, 0 refused, 3 skipped (1 killfile, 2 exportage), 0.4 s"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, summary_group_text(c.job, c.counts, 0.44)) << c.text;
}

TEST(RunSummary, OneLineForTheJobsOfARun) {
  // 1.25 is exact in binary and lies halfway between two decimals; it is expected as the even
  // "1.2". The 0.04 of the next tally comes out as "0.0".
  JobTally inbound{JobKind::kInbound, 2, inbound_counts(5, 1, 0, 0), 1.25, true};
  JobTally outbound{JobKind::kOutbound, 1, GroupCounts{}, 0.04, false};
  outbound.counts.posted = 3;
  JobTally list{JobKind::kGroupList, 1, GroupCounts{}, 0.5, true};
  EXPECT_EQ(
      "Summary: inbound 2 groups, 5 articles imported, 1 skipped (1 missing), 1.2 s; "
      "outbound 1 group, 3 messages posted, 0 refused, stopped early, 0.0 s; group list 1 group, 0.5 s",
      summary_run_text({inbound, outbound, list}));
}

TEST(RunSummary, CountsAddUp) {
  GroupCounts job;
  job.add(inbound_counts(2, 1, 0, 0));
  job.add(inbound_counts(3, 0, 2, 1));
  EXPECT_EQ(5, job.imported);
  // The skips are 1 missing from the first group, 2 too large and 1 own post from the second: 4 in
  // all. The skip below makes them 5.
  EXPECT_EQ(4, job.skipped_total());
  job.skip(SkipReason::kAlreadyStored);
  EXPECT_EQ("5 articles imported, 5 skipped (1 missing, 2 too large, 1 own post, 1 already stored), 0.0 s",
            summary_group_text(JobKind::kInbound, job, 0));
}

// The group lines come with -v only; the run's line always, in the log too.
TEST(RunSummary, ShownOnStandardOutputAndLogged) {
  testing_support::TempDir home;
  log_open(home.file("kelvo.log"), "kelvo");
  char* bytes = nullptr;
  size_t size = 0;
  // The stream allocates the buffer itself and sets bytes and size when it is flushed or closed,
  // so they are read only after the fclose below, and the buffer is freed here.
  std::FILE* out = open_memstream(&bytes, &size);
  console_start(out, false, 0);
  RunOptions quiet;
  RunOptions verbose;
  verbose.verbose = 1;
  // With the default options this group must leave no trace: the expected texts below begin with
  // c.d.
  summary_show_group(JobKind::kOutbound, "a.b", GroupCounts{}, 0, quiet);
  summary_show_group(JobKind::kOutbound, "c.d", GroupCounts{}, 0, verbose);
  summary_show_run({JobTally{JobKind::kGroupList, 3, GroupCounts{}, 0, true}});
  std::fclose(out);
  log_close();
  EXPECT_EQ("Group c.d: 0 messages posted, 0 refused, 0.0 s\nSummary: group list 3 groups, 0.0 s\n",
            std::string(bytes, size));
  std::free(bytes);
  // The stream given to the console above is closed by now, so the console is started on stdout
  // again for whatever runs next in this process.
  console_start(stdout, false, 0);
  std::string log = testing_support::read_file(home.file("kelvo.log"));
  // Where the second log line starts, one past the first newline.
  size_t second = log.find('\n') + 1;
  // The first 17 bytes of each log line are left out of the comparison; the length second - 17
  // runs up to and including the newline.
  EXPECT_EQ(" Group: c.d 0 messages posted, 0 refused, 0.0 s\n", log.substr(17, second - 17));
  // The blank before the newline goes with the empty last argument that summary_show_run gives to
  // log_event.
  EXPECT_EQ(" Summary: group list 3 groups, 0.0 s \n", log.substr(second + 17));
}

}  // namespace
