#include "settings/run_summary.h"

#include "settings/activity_log.h"
#include "settings/console.h"
#include "settings/text_format.h"

namespace {

// Each reason's words for one article and for several.
constexpr const char* kSkipReasonNames[kSkipReasons][2] = {
    {"missing", "missing"},
    {"too large", "too large"},
    {"own post", "own posts"},
    {"already stored", "already stored"},
    {"maxcrosspost", "maxcrosspost"},
    {"killfile", "killfile"},
    {"binary", "binaries"},
    {"exportage", "exportage"},
    {"control message", "control messages"},
};

// Only a count of exactly 1 takes the singular, so 0 gives "0 articles imported".
std::string counted(int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "3 skipped (2 missing, 1 too large)": the reasons that came up.
std::string skipped_text(const GroupCounts& counts) {
  // The total is told even when it is 0; the parentheses then stay away because no reason was
  // collected.
  std::string text = std::to_string(counts.skipped_total()) + " skipped";
  std::string reasons;
  for (size_t reason = 0; reason < kSkipReasons; ++reason) {
    if (counts.skipped[reason] == 0) continue;
    if (!reasons.empty()) reasons += ", ";
    // The table is read by the number of the SkipReason, so its rows must stand in the order of
    // that enum.
    const auto& names = kSkipReasonNames[reason];
    reasons += counted(counts.skipped[reason], names[0], names[1]);
  }
  return reasons.empty() ? text : text + " (" + reasons + ")";
}

std::string counts_text(JobKind job, const GroupCounts& counts) {
  switch (job) {
    case JobKind::kInbound:
      return counted(counts.imported, "article imported", "articles imported") + ", " +
             skipped_text(counts);
    case JobKind::kOutbound:
      return counted(counts.posted, "message posted", "messages posted") + ", " +
             std::to_string(counts.refused) + " refused" +
             (counts.skipped_total() == 0 ? "" : ", " + skipped_text(counts));
    case JobKind::kGroupList:
      return "";
  }
  return "";
}

std::string seconds_text(double seconds) { return text_printf("%.1f s", seconds); }

std::string job_text(const JobTally& tally) {
  // Indexed by the value of JobKind: the names must keep the order of its enumerators.
  static const char* const kJobNames[] = {"inbound", "outbound", "group list"};
  std::string text = std::string(kJobNames[static_cast<int>(tally.job)]) + " " +
                     counted(tally.groups, "group", "groups");
  std::string counts = counts_text(tally.job, tally.counts);
  if (!counts.empty()) text += ", " + counts;
  if (!tally.finished) text += ", stopped early";
  return text + ", " + seconds_text(tally.seconds);
}

}  // namespace

int64_t GroupCounts::skipped_total() const {
  int64_t total = 0;
  for (int64_t count : skipped) total += count;
  return total;
}

void GroupCounts::add(const GroupCounts& group) {
  imported += group.imported;
  for (size_t reason = 0; reason < kSkipReasons; ++reason) skipped[reason] += group.skipped[reason];
  posted += group.posted;
  refused += group.refused;
}

// Reads the clock anew at each call and leaves start alone, so one stopwatch can give several
// times. A steady clock does not jump when the system time is set.
double Stopwatch::seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string summary_group_text(JobKind job, const GroupCounts& counts, double seconds) {
  return counts_text(job, counts) + ", " + seconds_text(seconds);
}

std::string summary_run_text(const std::vector<JobTally>& jobs) {
  std::string text = "Summary:";
  for (size_t i = 0; i < jobs.size(); ++i) text += (i == 0 ? " " : "; ") + job_text(jobs[i]);
  return text;
}

void summary_show_group(JobKind job, std::string_view group, const GroupCounts& counts,
                        double seconds, const RunOptions& options) {
  if (options.verbose < kVerboseGroups) return;
  std::string text = summary_group_text(job, counts, seconds);
  console_line("Group " + std::string(group) + ": " + text);
  log_event("Group:", std::string(group), text);
}

void summary_show_run(const std::vector<JobTally>& jobs) {
  // Besides sparing an empty summary, this return keeps the substr below in range: with no jobs
  // the text would be the 8 characters "Summary:", and a start at 9 would throw.
  if (jobs.empty()) return;
  std::string text = summary_run_text(jobs);
  console_line(text);
  // sizeof counts the closing NUL, so it is 9, just the length of "Summary: " with its blank. The
  // log gets the label as its own argument and the rest of the line without it.
  log_event("Summary:", text.substr(sizeof "Summary:"), "");
}
