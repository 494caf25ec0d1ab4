#include "inbound/import_progress.h"

#include <cerrno>

namespace {

// The first write of a group leaves the state from before it in newsrc.old.
int write_progress(ImportProgress& progress, bool synced) {
  NewsrcWriteMode mode{!progress.backup_kept, synced};
  if (newsrc_write(progress.newsrc, progress.groups, mode) == 0) {
    progress.write_error = errno;
    return 0;
  }
  progress.backup_kept = true;
  progress.unsaved = false;
  progress.articles_since_write = 0;
  progress.last_write = ProgressClock::now();
  return 1;
}

}  // namespace

bool import_progress_due(const ImportProgress& progress, ProgressClock::time_point now) {
  return progress.articles_since_write >= kCheckpointArticles ||
         now - progress.last_write >= kCheckpointInterval;
}

int import_progress_article(ImportProgress& progress, ProgressClock::time_point now) {
  ++progress.articles_since_write;
  progress.unsaved = true;
  if (!import_progress_due(progress, now)) return 1;
  return write_progress(progress, false);
}

int import_progress_make_room(ImportProgress& progress, uint32_t coming) {
  if (uint64_t{progress.articles_since_write} + coming <= kCheckpointArticles) return 1;
  return write_progress(progress, false);
}

void import_progress_changed(ImportProgress& progress) { progress.unsaved = true; }

int import_progress_group_done(ImportProgress& progress) {
  if (!progress.unsaved || !import_progress_due(progress, ProgressClock::now())) return 1;
  int written = write_progress(progress, true);
  progress.backup_kept = false;
  return written;
}

int import_progress_finish(ImportProgress& progress) {
  if (!progress.unsaved) return 1;
  return write_progress(progress, true);
}
