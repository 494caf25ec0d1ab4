// What a run did, told at its end in one line on standard output and in
// kelvo.log: per job the groups done, the articles imported and skipped
// (by reason), the messages posted and refused, and the time taken. With
// -v each group gets such a line of its own when it is done.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/run_options.h"

// Why an article was marked read without being stored, or a message was
// not posted. The last four are the sysop's rules, each named by its key.
enum class SkipReason {
  kMissing,        // the server no longer has it (423, 430)
  kTooLarge,       // over maxarticle
  kOwnPost,        // a copy of a FidoNet message the area holds, from any gateway
  kAlreadyStored,  // in the area already, from a run that ended early
  kCrossPosted,    // to more groups than maxcrosspost
  kKilled,         // a killfile rule matched
  kBinary,         // nothing but uuencoded or yEnc files
  kTooOld,         // written more than exportage days ago
  kControl,        // a control message, for news servers only
};
inline constexpr size_t kSkipReasons = 9;

struct GroupCounts {
  int64_t imported = 0;
  std::array<int64_t, kSkipReasons> skipped{};  // by SkipReason
  int64_t posted = 0;
  int64_t refused = 0;

  void skip(SkipReason reason) { ++skipped[static_cast<size_t>(reason)]; }
  int64_t skipped_total() const;
  void add(const GroupCounts& group);
};

enum class JobKind { kInbound, kOutbound, kGroupList };

struct JobTally {
  JobKind job = JobKind::kInbound;
  int64_t groups = 0;  // groups done; for the group list, the groups listed
  GroupCounts counts;
  double seconds = 0;
  bool finished = true;  // false when the job stopped before its end
};

// Seconds since a start, for the times the summary gives.
struct Stopwatch {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  double seconds() const;
};

// "12 articles imported, 3 skipped (2 missing, 1 too large), 0.4 s" for the
// inbound job, "2 messages posted, 1 refused, 0.2 s" for the outbound job
// (", 3 skipped (2 killfile, 1 exportage)" before the time when its rules
// held messages back).
std::string summary_group_text(JobKind job, const GroupCounts& counts, double seconds);

// "Summary: inbound 2 groups, 12 articles imported, 3 skipped (...), 0.5 s;
// outbound 1 group, 2 messages posted, 0 refused, 0.3 s".
std::string summary_run_text(const std::vector<JobTally>& jobs);

// "Group NAME: <summary_group_text>" on standard output and in the log
// ("Group:", the name, the text), when -v was given.
void summary_show_group(JobKind job, std::string_view group, const GroupCounts& counts,
                        double seconds, const RunOptions& options);

// The run's summary line on standard output and in the log ("Summary:").
void summary_show_run(const std::vector<JobTally>& jobs);
