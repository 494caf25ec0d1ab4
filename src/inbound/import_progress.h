// When the inbound job records in newsrc what it has imported: after every
// kCheckpointArticles articles or kCheckpointInterval, whichever comes
// first, counted over the groups, and once at the job's end; only when a
// read set changed, so that a run over groups with nothing new writes
// nothing. A killed run thus leaves at most kCheckpointArticles stored
// articles that newsrc does not record; the area-wide check
// (stored_message_id.h) keeps them out when the group is imported again.
#pragma once

#include <chrono>
#include <cstdint>

#include "newsrc/newsrc.h"

inline constexpr uint32_t kCheckpointArticles = 100;
inline constexpr std::chrono::seconds kCheckpointInterval{2};

using ProgressClock = std::chrono::steady_clock;

struct ImportProgress {
  const NewsrcLocation& newsrc;
  const SubscriptionList& groups;   // the whole list, written as it stands
  uint32_t articles_since_write = 0;
  ProgressClock::time_point last_write = ProgressClock::now();
  bool backup_kept = false;         // newsrc.old has the state from before this batch of groups
  bool unsaved = false;             // a read set changed since the last write
  int write_error = 0;              // errno of a write that failed
};

// True when the articles or the time since the last write call for one.
bool import_progress_due(const ImportProgress& progress, ProgressClock::time_point now);

// Counts one article done (stored, or marked read without a message) and
// writes newsrc when a write is due. 1, or 0 when newsrc could not be
// written ("can't write" on standard error, the reason in write_error).
int import_progress_article(ImportProgress& progress, ProgressClock::time_point now);

// Before `coming` more articles are stored at once: writes newsrc now when
// they would leave more than kCheckpointArticles stored articles that it
// does not record. 1, or 0 when newsrc could not be written.
int import_progress_make_room(ImportProgress& progress, uint32_t coming);

// A read set changed without an article being done (fitted to the
// server's numbers): the next write records it.
void import_progress_changed(ImportProgress& progress);

// After a group: when a read set changed and a write is due, the write that
// closes a batch of groups, synced to disk; the next write keeps the state
// it leaves in newsrc.old. 1, or 0 when newsrc could not be written.
int import_progress_group_done(ImportProgress& progress);

// At the job's end: the synced write of what newsrc does not record yet.
// 1, or 0 when newsrc could not be written.
int import_progress_finish(ImportProgress& progress);
