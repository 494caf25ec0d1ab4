// The group-list job: LIST into newsrc.all.
#pragma once

#include "settings/job_settings.h"
#include "settings/run_summary.h"

// 1 when the server accepted LIST and the list went into newsrc.all, 0 when
// the job stopped before writing. The groups listed go into `tally`. Ends
// the program with status 8 on a 5xx reply.
int download_group_list(const JobSettings& settings, JobTally& tally);
