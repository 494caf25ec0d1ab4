// The outbound job: every unsent message of every subscribed group's area
// goes to the news server as an article and is then marked sent. The sent
// bit in each message is the whole record of what has gone out.
#pragma once

#include "newsrc/newsrc.h"
#include "settings/job_outcome.h"
#include "settings/job_settings.h"

// Run by the driver for -o: reads newsrc, holds a job connection open for
// the whole job and scans each subscribed group's area in newsrc order.
// kUnfinished when a connection could not be made or was lost while
// posting (what is left waits for the next run), kFileError when newsrc
// could not be read.
JobOutcome outbound_run(const JobSettings& settings);

// Posts the unsent messages of one group's area over a posting connection
// of the group's own, opened at its first message to post. kUnfinished
// when the posting stopped before the area's end.
JobOutcome export_group(const NewsrcGroup& group, const JobSettings& settings);
