// The outbound job: every unsent message of every subscribed group's area
// goes to the news server as an article and is then marked sent. The sent
// bit in each message is the whole record of what has gone out.
#pragma once

#include "newsrc/newsrc.h"
#include "settings/job_outcome.h"
#include "settings/job_settings.h"
#include "settings/run_summary.h"

// Run by the driver for -o: reads newsrc, holds a job connection open for
// the whole job and scans each subscribed group's area in newsrc order,
// over a posting connection of the group's own, opened at its first
// message to post.
//
// The area is locked only to read a batch of messages to post and to set
// their sent bits afterwards; it is free for other programs while they are
// composed and posted. A message is marked sent once the server has taken
// it, has it already, or refused it for what it holds, and only when it is
// still the message that was read; the scan of a group stops at the first
// message the server could not take.
//
// kDone when every area was scanned to its end: each message posted, found
// on the server already, or refused for good (all marked sent).
// kUnfinished when the server could not be reached, a connection was lost,
// the server refused to take articles now (400, 403, 440, 480, a 5xx, ...),
// or an area stayed locked by another program: the unsent messages wait for
// the next run. kMessageBaseError when an area failed otherwise. kFileError
// when newsrc could not be read. A group that could not finish leaves the
// later groups to try on their own. What the job did goes into `tally`.
JobOutcome outbound_run(const JobSettings& settings, JobTally& tally);
