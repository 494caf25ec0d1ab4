// The inbound job (-i): every unread article of every subscribed group is
// fetched and stored as an echomail message in the group's area.
#pragma once

#include <cstdint>

#include "newsrc/read_set.h"
#include "settings/job_outcome.h"
#include "settings/job_settings.h"

// kDone when the whole group list was worked through; kUnfinished when the
// job could not connect or the server stopped serving; kFileError when
// newsrc could not be read, or could not be written (then nothing is
// imported, or the import stops at once).
JobOutcome inbound_run(const JobSettings& settings);

// The article numbers to go through after the read set was fitted to the
// server: from `start` to `last`, `unread` of them (an upper bound, since
// later ranges of the read set are passed over).
struct ImportSpan {
  int32_t start;
  int64_t unread;
};

ImportSpan import_span(const ReadSet& fitted, int32_t last);

// The progress figure shown while article `number` is fetched.
int progress_percentage(int64_t number, const ImportSpan& span);
