// The group-list job: LIST into newsrc.all.
#pragma once

#include "settings/job_outcome.h"
#include "settings/job_settings.h"
#include "settings/run_summary.h"

// kDone when the server accepted LIST and the whole list went into
// newsrc.all; the groups listed go into `tally`. The list is written beside
// the old file and takes its name only once complete: a list cut short
// (kUnfinished, like no connection or a LIST refused for now), a LIST
// refused for good (kServerRefused, a 5xx reply, said on standard error) or
// a file that cannot be written (kFileError) leaves the old newsrc.all as
// it was.
JobOutcome download_group_list(const JobSettings& settings, JobTally& tally);
