// The outbound job: every unsent message of every subscribed group's area
// goes to the news server as an article and is then marked sent. The sent
// bit in each message is the whole record of what has gone out.
#pragma once

#include "newsrc/newsrc.h"
#include "settings/job_outcome.h"
#include "settings/job_settings.h"
#include "settings/run_summary.h"

// Run by the driver for -o: reads newsrc, holds a job connection open for
// the whole job and scans each subscribed group's area in newsrc order.
// kDone when every area was scanned to its end: each message posted, found
// on the server already, or refused for good (all marked sent).
// kUnfinished when the server could not be reached, a connection was lost,
// or the server refused to take articles now (400, 403, 440, 480, a 5xx,
// ...): the unsent messages wait for the next run; a group that could not
// finish leaves the later groups to try on their own. kFileError when
// newsrc could not be read. What the job did goes into `tally`.
JobOutcome outbound_run(const JobSettings& settings, JobTally& tally);

enum class GroupExport {
  kScanned,     // the area was looked through (a missing one has nothing)
  kPassedOver,  // no area configured, or the area cannot tell its messages
  kStopped,     // posting stopped; the rest of the area waits for the next run
};

// Posts the unsent messages of one group's area over a posting connection
// of the group's own, opened at its first message to post. A message is
// marked sent once the server has taken it, has it already, or refused it
// for what it holds; the scan stops at the first message the server could
// not take. The posted and refused ones are counted in `counts`. A missing
// area is not made.
GroupExport export_group(const NewsrcGroup& group, const JobSettings& settings, GroupCounts& counts);
