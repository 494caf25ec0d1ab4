// The one path of the run's error messages: connection failures, refusals,
// time-outs, area errors, files that cannot be written. Each message goes
// to standard error on a line of its own and, while the activity log is
// open, into kelvo.log as an "Error:" entry that says where it happened:
// the job, the group and the group's area.
#pragma once

#include <string>
#include <string_view>

// Where the run is when a message comes.
struct ReportPlace {
  std::string job;    // "inbound", "outbound", "group list"; empty outside the jobs
  std::string group;  // the group worked on; empty between groups
  std::string area;   // the group's area path as configured; empty when none
};

// The job the run is in, until the next call; its group is cleared.
void report_enter_job(std::string_view job);

// The group (and its area) the job works on, for as long as the value
// lives; then the one before it again, since the outbound job settles
// the posts of earlier groups while it reads another.
struct ReportGroupScope {
  ReportGroupScope(std::string_view group, std::string_view area);
  ~ReportGroupScope();
  ReportGroupScope(const ReportGroupScope&) = delete;
  ReportGroupScope& operator=(const ReportGroupScope&) = delete;

  std::string outer_group;
  std::string outer_area;
};

const ReportPlace& report_place();

// Where the lines of a message go besides the log: standard error, or
// standard output for the refusals that the server's greeting draws, which
// the sysop has always seen there.
enum class ReportStream { kStandardError, kStandardOutput };

// Writes the message (one or more lines; a line end is added where one is
// missing) to standard error (or output) and logs each of its lines.
void report_error(std::string_view message, ReportStream stream = ReportStream::kStandardError);

// The second and third texts of the log entry for one line of a message.
struct ReportEntry {
  std::string where;  // job and group: "inbound alt.test"; the job alone between groups
  std::string text;   // the line, then " (area PATH)" when the place has an area
};
ReportEntry report_entry(const ReportPlace& place, std::string_view line);
