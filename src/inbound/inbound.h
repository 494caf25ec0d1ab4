// The inbound job (-i): every unread article of every subscribed group is
// fetched and stored as an echomail message in the group's area.
#pragma once

#include <cstdint>

#include "newsrc/read_set.h"
#include "settings/job_outcome.h"
#include "settings/job_settings.h"
#include "settings/run_summary.h"

// kDone when the whole group list was worked through; kUnfinished when the
// job could not connect or the server stopped serving; kFileError when
// newsrc could not be read, or could not be written (then nothing is
// imported, or the import stops at once). What the job did goes into
// `tally`.
JobOutcome inbound_run(const JobSettings& settings, JobTally& tally);

// The article numbers this run goes through after the read set was fitted
// to the server: from `start` to `last`, `unread` of them (an upper bound,
// since later ranges of the read set are passed over), and
// `left_for_later` numbers above `last` that maxfetch leaves to the next run.
struct ImportSpan {
  int32_t start;
  int32_t last;
  int64_t unread;
  int64_t left_for_later;
};

// The span up to the server's `last`, cut so that it holds at most
// `max_fetch` numbers not in the read set (0: no cut).
ImportSpan import_span(const ReadSet& fitted, int32_t last, int32_t max_fetch);

// The number at which `max_fetch` unread numbers from `start` on have been
// taken, or `last` when fewer wait.
int32_t last_to_take(const ReadSet& read, int32_t start, int32_t last, int32_t max_fetch);

// The progress figure shown while article `number` is fetched.
int progress_percentage(int64_t number, const ImportSpan& span);
