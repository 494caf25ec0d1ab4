#include "inbound/inbound.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>

#include "inbound/area_writer.h"
#include "inbound/article_window.h"
#include "inbound/fetch_article.h"
#include "inbound/group_stream.h"
#include "inbound/import_progress.h"
#include "inbound/inbound_message.h"
#include "inbound/overwritten_messages.h"
#include "inbound/server_numbering.h"
#include "inbound/toss_notice.h"
#include "mime/charset.h"
#include "msgbase/area.h"
#include "msgbase/area_charset.h"
#include "newsrc/newsrc.h"
#include "newsrc/read_set.h"
#include "nntp/nntp.h"
#include "nntp/socket.h"
#include "settings/activity_log.h"
#include "settings/config.h"
#include "settings/console.h"
#include "settings/report.h"
#include "settings/text_format.h"

namespace {

enum class GroupImport {
  kDone,            // the area was opened and worked through
  kPassedOver,      // no area configured, or GROUP refused
  kStopped,         // the server stopped serving: the job ends
  kRefused,         // the server refused ARTICLE for good: the job ends
  kProgressUnsaved, // newsrc could not be written: the job ends
  kAreaBusy,        // another program held the area for the whole wait
  kAreaFailed,      // the area could not be read or written
};

// A whole batch fits between two writes of progress (import_progress_make_room).
static_assert(kLargestImportBatch <= kCheckpointArticles);
// The most messages of a batch for the writer of a *.MSG area: two of
// them, the one it stores and the one before, fit between two writes.
constexpr size_t kWriterBatch = kCheckpointArticles / 2;

struct InboundRun {
  NewsConnection& server;
  const JobSettings& settings;
  ImportProgress progress;
  InboundMessage message;
  MsgidSequence msgids{};
  // What the areas met: a group whose area was held or failed is given up,
  // and this says so at the job's end, whatever else ended it.
  JobOutcome areas = JobOutcome::kDone;
  // A dry run's stand-in for what it did not store: the Message-IDs each
  // area would hold, so that a later group of the same area finds them.
  std::map<std::string, std::unordered_set<std::string>> passed_message_ids{};
  ReceivedAreas received{};  // for the tosser's lists
  // The groups with something new, selected again with their ARTICLEs.
  std::optional<GroupStream> stream{};
};

// What the run learnt of a subscribed group before any is imported.
struct PlannedGroup {
  NewsrcGroup& group;
  const char* area_path;        // none when kelvo.cfg names no area
  GroupSurvey survey;           // kConnectionFailed when not asked
  ImportSpan span{};            // the numbers to go through, once selected
  bool in_stream = false;       // the span holds numbers, or is told once selected
  size_t stream_index = 0;      // in the stream
};

// What one group's import works on besides the connection.
struct GroupWork {
  NewsrcGroup& group;
  ArticleWindow& window;
  Area& area;
  AreaThreads& threads;
  GroupCounts& counts;
  ImportBatch batch;
  // *.MSG: the articles stored, looked for again at the group's end.
  std::vector<WrittenArticle> written{};
  // *.MSG: the thread that stores the batches, and the article numbers of
  // the batch it has, while it has one.
  std::unique_ptr<AreaWriter> writer{};
  std::optional<std::vector<int32_t>> numbers_in_writer{};
};

void report_connection_lost(const NewsrcGroup& group) {
  report_error(text_printf("Connection to the news server lost in %s; the articles not yet fetched "
                           "are fetched by the next run.",
                           group.name.c_str()));
}

void report_renumbered(const NewsrcGroup& group, int32_t last) {
  report_error(text_printf(
      "The news server has renumbered %s: its last article, %ld, lies below what newsrc has "
      "read and is not in the area. The group is read again from its first article; what the "
      "area holds already is not stored twice.",
      group.name.c_str(), static_cast<long>(last)));
}

void report_progress_unsaved(const NewsrcGroup& group, int error) {
  report_error(text_printf(
      "Inbound stops in %s: newsrc cannot record what is imported (%s). The next "
      "run finds the articles stored so far in the area and does not store them again.",
      group.name.c_str(), std::strerror(error)));
}

void announce_unread(const NewsrcGroup& group, const ImportSpan& span, const JobSettings& settings) {
  const RunOptions& options = settings.options;
  if (options.verbose >= kVerboseGroups) {
    console_line(text_printf(" %4lld unread article(s) in %s",
                             static_cast<long long>(span.unread + span.left_for_later),
                             group.name.c_str()));
    if (span.left_for_later > 0)
      console_line(text_printf("      %lld of them this run (maxfetch %d)",
                               static_cast<long long>(span.unread), settings.gateway.max_fetch));
  }
  if (options.log_level >= 1 && span.unread > 0)
    log_event("From:", group.name, "(" + std::to_string(span.unread) + " articles)");
}

// The figure of each number of the span up to `number`, the read ones
// passed over included, so that the figures run evenly to 100%.
struct ProgressShown {
  int percentage = 0;
  int64_t through = 0;  // the last number of the span shown
};

void show_progress(int64_t number, const ImportSpan& span, ProgressShown& shown,
                   const RunOptions& options) {
  if (options.verbose < kVerboseGroups) return;
  for (int64_t i = std::max(shown.through + 1, int64_t{span.start}); i <= number; ++i) {
    int percentage = progress_percentage(i, span);
    if (percentage != shown.percentage) console_progress(std::to_string(percentage) + "%");
    shown.percentage = percentage;
  }
  shown.through = std::max(shown.through, number);
}

void count_fetch(FetchOutcome outcome, GroupCounts& counts) {
  switch (outcome) {
    case FetchOutcome::kBatched: break;  // counted once stored
    case FetchOutcome::kNothing: counts.skip(SkipReason::kMissing); break;
    case FetchOutcome::kOwnPost: counts.skip(SkipReason::kOwnPost); break;
    case FetchOutcome::kAlreadyStored: counts.skip(SkipReason::kAlreadyStored); break;
    case FetchOutcome::kControl: counts.skip(SkipReason::kControl); break;
    case FetchOutcome::kTooLarge:
    case FetchOutcome::kAbandoned: counts.skip(SkipReason::kTooLarge); break;
    case FetchOutcome::kCrossPosted: counts.skip(SkipReason::kCrossPosted); break;
    case FetchOutcome::kKilled: counts.skip(SkipReason::kKilled); break;
    case FetchOutcome::kBinary: counts.skip(SkipReason::kBinary); break;
    case FetchOutcome::kStopped:
    case FetchOutcome::kRefused: break;
  }
}

GroupImport area_trouble(InboundRun& run, const AreaStatus& status) {
  report_error(status.message);
  bool busy = status.problem == AreaProblem::kBusy;
  run.areas = worse_outcome(run.areas, busy ? JobOutcome::kUnfinished : JobOutcome::kMessageBaseError);
  return busy ? GroupImport::kAreaBusy : GroupImport::kAreaFailed;
}

// Marks article `number` read, and counts it towards the next write of
// progress: what newsrc does not record yet stays within a checkpoint, the
// fewer for the next run to fetch again and find in the area. A dry run
// keeps it in memory alone.
bool mark_read(InboundRun& run, NewsrcGroup& group, int32_t number) {
  range_add(number, group.read_ranges);
  if (run.settings.options.dry_run) return true;
  return import_progress_article(run.progress, ProgressClock::now()) != 0;
}

// The article numbers of a batch's messages, each once: the parts of a
// long article follow each other under one number.
std::vector<int32_t> distinct_articles(std::vector<int32_t> numbers) {
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

// What a dry run does in place of storing a batch: it counts the articles
// as the area would have taken them, and marks them read in memory.
GroupImport pass_batch(InboundRun& run, GroupWork& work) {
  ImportBatch& batch = work.batch;
  std::vector<int32_t> numbers = distinct_articles(batch.numbers);
  work.counts.imported += static_cast<int64_t>(numbers.size());
  run.passed_message_ids[work.area.path].insert(batch.message_ids.begin(), batch.message_ids.end());
  batch.passed_ids.insert(batch.message_ids.begin(), batch.message_ids.end());
  for (int32_t number : numbers) mark_read(run, work.group, number);
  import_batch_clear(batch);
  return GroupImport::kDone;
}

void report_overwritten(const GroupWork& work, int32_t number) {
  report_error(text_printf("Article %ld of %s: its message in %s was overwritten by another "
                           "program; it stays unread, and the next run stores it again.",
                           static_cast<long>(number), work.group.name.c_str(),
                           work.area.path.c_str()));
}

// The article numbers of `written` whose messages (one of the parts of a
// split one will do) the area no longer holds (overwritten_messages.h),
// each reported; the job could not finish then.
std::set<int32_t> overwritten(InboundRun& run, GroupWork& work,
                              const std::vector<WrittenArticle>& written,
                              const std::vector<bool>& held) {
  std::set<int32_t> lost;
  for (size_t i = 0; i < written.size(); ++i)
    if (!held[i] && lost.insert(written[i].number).second) report_overwritten(work, written[i].number);
  if (!lost.empty()) run.areas = worse_outcome(run.areas, JobOutcome::kUnfinished);
  return lost;
}

// The article numbers of a batch the writer stored that the area still
// holds; they are looked for again at the group's end. The job's handle
// on an area that was missing at the group's start opens it now.
std::vector<int32_t> numbers_still_held(InboundRun& run, GroupWork& work,
                                        const std::vector<int32_t>& batch_numbers,
                                        const WrittenBatch& done) {
  std::vector<int32_t> numbers(batch_numbers.begin(), batch_numbers.begin() + done.stored);
  if (done.stored > 0 && !area_exists(work.area)) area_open(work.area, AreaCreation::kExistingOnly);
  std::vector<WrittenArticle> written = written_articles(
      numbers, done.file_numbers, std::span(done.messages).first(done.stored));
  std::set<int32_t> lost = overwritten(run, work, written, messages_still_at(work.area, written));
  std::erase_if(numbers, [&](int32_t number) { return lost.count(number) != 0; });
  std::erase_if(written, [&](const WrittenArticle& article) { return lost.count(article.number) != 0; });
  work.written.insert(work.written.end(), written.begin(), written.end());
  return numbers;
}

// How the group's end check of a large *.MSG group is shared out: besides
// the job and the writer, threads of their own each read a part through a
// handle of their own (a handle serves one thread), since the files take
// long to read one after the other. Fewer messages are not worth a handle.
constexpr size_t kLookersApart = 2;
constexpr size_t kLookedApartFrom = 2000;

// Whether each of `articles` is still held, looked for through a handle of
// its own on the area by a thread of its own; none when the handle cannot
// be opened.
std::future<std::optional<std::vector<bool>>> look_apart(Area own,
                                                         std::vector<WrittenArticle> articles) {
  return std::async(std::launch::async, [own = std::move(own), articles = std::move(articles)]() mutable {
    std::optional<std::vector<bool>> held;
    if (area_open(own, AreaCreation::kExistingOnly).ok() && area_exists(own))
      held = messages_still_at(own, articles);
    area_close(own);
    return held;
  });
}

// At the group's end, before newsrc records it: an article whose message
// was overwritten since its batch was looked at is taken out of the read
// set again. The writer's thread, done storing, and for a large group two
// more read their parts meanwhile.
void unmark_overwritten(InboundRun& run, GroupWork& work) {
  if (work.written.empty()) return;
  std::span<const WrittenArticle> written(work.written);
  size_t lookers = work.writer && written.size() >= kLookedApartFrom ? kLookersApart : 0;
  size_t parts = 1 + lookers + (work.writer ? 1 : 0);
  size_t share = (written.size() + parts - 1) / parts;
  auto part = [&](size_t k) {
    size_t from = std::min(written.size(), k * share);
    size_t to = k + 1 == parts ? written.size() : std::min(written.size(), (k + 1) * share);
    return written.subspan(from, to - from);
  };
  auto copy = [](std::span<const WrittenArticle> articles) {
    return std::vector<WrittenArticle>(articles.begin(), articles.end());
  };
  if (work.writer) area_writer_look(*work.writer, copy(part(parts - 1)));
  std::vector<std::future<std::optional<std::vector<bool>>>> apart;
  for (size_t k = 1; k <= lookers; ++k) {
    Area own = area_for_group(work.area.path, work.group.name, run.settings.gateway);
    own.files = work.area.files;
    apart.push_back(look_apart(std::move(own), copy(part(k))));
  }
  std::vector<bool> held = messages_still_at(work.area, part(0));
  for (size_t k = 1; k <= lookers; ++k) {
    std::optional<std::vector<bool>> looked = apart[k - 1].get();
    if (!looked) looked = messages_still_at(work.area, part(k));
    held.insert(held.end(), looked->begin(), looked->end());
  }
  if (work.writer) {
    std::vector<bool> looked = area_writer_looked(*work.writer);
    held.insert(held.end(), looked.begin(), looked.end());
  }
  for (int32_t number : overwritten(run, work, work.written, held)) {
    range_remove(number, work.group.read_ranges);
    --work.counts.imported;
  }
  work.written.clear();
}

// The read set advances over the articles the area took, and only over
// those.
GroupImport mark_stored(InboundRun& run, GroupWork& work, const std::vector<int32_t>& numbers,
                        size_t stored, const AreaStatus& status) {
  std::vector<int32_t> articles = distinct_articles(numbers);
  work.counts.imported += static_cast<int64_t>(articles.size());
  if (stored > 0) run.received[work.area.path] = work.batch.echo_tag;
  GroupImport outcome = status.ok() ? GroupImport::kDone : area_trouble(run, status);
  for (int32_t number : articles)
    if (!mark_read(run, work.group, number)) return GroupImport::kProgressUnsaved;
  return outcome;
}

// A batch back from the writer, with the article numbers of its messages.
struct BatchBack {
  WrittenBatch done;
  std::vector<int32_t> numbers;
};

// Waits for the batch the writer has, if any.
std::optional<BatchBack> take_from_writer(GroupWork& work) {
  if (!work.numbers_in_writer) return std::nullopt;
  BatchBack back{area_writer_take(*work.writer), std::move(*work.numbers_in_writer)};
  work.numbers_in_writer.reset();
  return back;
}

// Marks what the writer stored of a batch, once looked for again.
GroupImport settle(InboundRun& run, GroupWork& work, const std::optional<BatchBack>& back) {
  if (!back) return GroupImport::kDone;
  return mark_stored(run, work, numbers_still_held(run, work, back->numbers, back->done),
                     back->done.stored, back->done.status);
}

GroupImport settle_writer(InboundRun& run, GroupWork& work) {
  return settle(run, work, take_from_writer(work));
}

// Hands the batch to the writer as soon as the one before is back; that
// one is looked at and marked while the writer stores the next, so that
// the writer never waits for the look. Two batches may then be stored and
// not yet recorded, and writer batches hold at most half a checkpoint
// (kWriterBatch). The Message-IDs of a batch handed over stay known to the
// batch: the job's handle on the area does not list the writer's files.
// After a failed append the group stops, and the articles of the batch
// stay unread.
GroupImport hand_to_writer(InboundRun& run, GroupWork& work) {
  ImportBatch& batch = work.batch;
  std::optional<BatchBack> back = take_from_writer(work);
  uint32_t unmarked = back ? static_cast<uint32_t>(back->done.stored) : 0;
  bool failed = back && !back->done.status.ok();
  if (!failed &&
      !import_progress_make_room(run.progress,
                                 unmarked + static_cast<uint32_t>(batch.messages.size()))) {
    settle(run, work, back);
    return GroupImport::kProgressUnsaved;
  }
  if (!failed) {
    batch.passed_ids.insert(batch.message_ids.begin(), batch.message_ids.end());
    work.numbers_in_writer = std::move(batch.numbers);
    area_writer_hand(*work.writer, std::move(batch.messages));
  }
  import_batch_clear(batch);
  GroupImport settled = settle(run, work, back);
  // The write of newsrc that the next batch would wait for is made now,
  // while the writer stores this one.
  if (settled == GroupImport::kDone && work.numbers_in_writer &&
      !import_progress_make_room(
          run.progress, static_cast<uint32_t>(work.numbers_in_writer->size() + kWriterBatch)))
    return GroupImport::kProgressUnsaved;
  return settled;
}

// Stores the batch in one locked append, or hands it to the writer.
GroupImport store_batch(InboundRun& run, GroupWork& work) {
  ImportBatch& batch = work.batch;
  if (batch.messages.empty()) return GroupImport::kDone;
  if (run.settings.options.dry_run) return pass_batch(run, work);
  if (work.writer) return hand_to_writer(run, work);
  if (!import_progress_make_room(run.progress, static_cast<uint32_t>(batch.messages.size())))
    return GroupImport::kProgressUnsaved;
  size_t stored = 0;
  AreaStatus status = area_append(work.area, batch.messages, &stored);
  std::vector<int32_t> numbers(batch.numbers.begin(), batch.numbers.begin() + stored);
  GroupImport outcome = mark_stored(run, work, numbers, stored, status);
  import_batch_clear(batch);
  return outcome;
}

void stop_writer(GroupWork& work) {
  if (!work.writer) return;
  area_writer_stop(*work.writer);
  work.writer.reset();
}

// A batch waits no longer than the server lets the job wait: when no
// answer is ready, what has come so far is stored first.
bool batch_to_store(const GroupWork& work, NewsConnection& server) {
  if (work.batch.messages.empty()) return false;
  return import_batch_due(work.batch, BatchClock::now()) || !socket_answer_waiting(server);
}

GroupImport fetch_outcome_to_group(FetchOutcome fetched) {
  if (fetched == FetchOutcome::kRefused) return GroupImport::kRefused;
  return GroupImport::kStopped;
}

// An answer to ARTICLE that does not end within this is given up.
uint64_t most_answer_bytes(const InboundRun& run) {
  return run.settings.gateway.max_article_bytes + kArticleOverrun;
}

// A group given up while requests are out: their answers are read and
// dropped, so that the next group's commands meet their own replies.
GroupImport leave_window(InboundRun& run, ArticleWindow& window, GroupImport why) {
  return article_window_drop(run.server, window, most_answer_bytes(run)) == 0 ? why
                                                                              : GroupImport::kStopped;
}

// Goes through the unread numbers of the span, with a window of requests
// out ahead of the answer being read. An article is marked read once the
// server has answered for it and, when it is to be stored, once the area
// has taken it, not before: the ones the connection was lost on, and those
// still in the window, stay unread. Progress reaches newsrc every few
// articles.
GroupImport import_articles(InboundRun& run, GroupWork& work, const ImportSpan& span) {
  NewsrcGroup& group = work.group;
  ProgressShown shown;
  ArticleWindow& window = work.window;
  if (article_window_top_up(run.server, window, group.read_ranges) != 0)
    return GroupImport::kStopped;
  for (;;) {
    // Stored before the next answer is taken, so that a group given up for
    // its area leaves every request still out in the window.
    if (batch_to_store(work, run.server)) {
      GroupImport stored = store_batch(run, work);
      if (stored == GroupImport::kAreaBusy || stored == GroupImport::kAreaFailed)
        return leave_window(run, window, stored);
      if (stored != GroupImport::kDone) return stored;
    }
    std::optional<int32_t> next = article_window_take(window);
    if (!next) break;
    int32_t number = *next;
    show_progress(number, span, shown, run.settings.options);
    FetchOutcome fetched = fetch_article(run.server, group.name, number, window, group.read_ranges,
                                         run.message, work.threads, work.batch, run.settings);
    if (fetched == FetchOutcome::kStopped || fetched == FetchOutcome::kRefused)
      return fetch_outcome_to_group(fetched);
    count_fetch(fetched, work.counts);
    // An article given up for its size would be given up again: it counts
    // as read, though the connection went with it.
    if (fetched != FetchOutcome::kBatched && !mark_read(run, group, number))
      return GroupImport::kProgressUnsaved;
    if (fetched == FetchOutcome::kAbandoned) return GroupImport::kStopped;
    // The next groups' commands follow once this group's are all out.
    group_stream_send(*run.stream);
  }
  show_progress(span.last, span, shown, run.settings.options);
  return GroupImport::kDone;
}

// Articles read whole are stored however the group ends: a lost
// connection or a refusal after them takes nothing from them. Nothing more
// is stored once newsrc cannot record it.
GroupImport finish_articles(InboundRun& run, GroupWork& work, GroupImport imported) {
  if (imported == GroupImport::kProgressUnsaved) {
    stop_writer(work);
    return imported;
  }
  GroupImport stored = store_batch(run, work);
  if (stored == GroupImport::kDone) stored = settle_writer(run, work);
  unmark_overwritten(run, work);
  stop_writer(work);
  if (stored == GroupImport::kProgressUnsaved || imported == GroupImport::kDone) return stored;
  return imported;
}

// A group with nothing read yet need not bring its whole backlog: with
// initialfetch n it starts n articles before the server's last, and the
// older ones count as read.
void skip_backlog(ReadSet& fitted, int32_t last, int32_t initial_fetch) {
  if (initial_fetch > 0 && int64_t{last} - initial_fetch >= 1)
    range_read_through(last - initial_fetch, fitted);
}

// The read set fitted to the server's first article; a group with nothing
// read before skips its backlog. A server that numbers from 0 or less
// (the "211 0 0 0" of a group without articles) has nothing below its
// first that could count as read: fitted to it, an empty set would take
// article 1 for read, which the group's first article may yet be.
void fit_to_first(ReadSet& read, bool nothing_read, int32_t first, int32_t last,
                  int32_t initial_fetch) {
  if (first <= 0) return;
  range_fit_to_server(read, first);
  if (nothing_read) skip_backlog(read, last, initial_fetch);
}

// Fits the read set to the server's first and last article. It never
// moves back for a server that lags or a group empty for a moment; a
// renumbered server's group starts over, with nothing skipped, the
// area-wide check keeping out what is stored. False when the connection
// failed.
bool fit_read_set(InboundRun& run, NewsrcGroup& group, int32_t first, int32_t last,
                  AreaThreads& threads) {
  bool nothing_read = group.read_ranges.empty();
  switch (server_numbering(run.server, group.read_ranges, first, last, threads,
                           run.settings.gateway)) {
    case ServerNumbering::kInStep:
    case ServerNumbering::kLagging:
      break;
    case ServerNumbering::kRenumbered:
      report_renumbered(group, last);
      group.read_ranges = range_starting_at(first);
      break;
    case ServerNumbering::kStopped:
      return false;
  }
  fit_to_first(group.read_ranges, nothing_read, first, last, run.settings.gateway.initial_fetch);
  return true;
}

void report_out_of_step(const NewsrcGroup& group, const std::string& reply) {
  report_error("The news server answered GROUP " + group.name + " out of step (" + reply +
               "); the connection is given up.");
}

// What a GROUP that selected nothing means for the group: passed over when
// refused, the end of the job otherwise.
GroupImport group_not_selected(const NewsrcGroup& group, GroupOutcome outcome,
                               const std::string& reply) {
  switch (outcome) {
    case GroupOutcome::kSelected: return GroupImport::kDone;
    case GroupOutcome::kRefused:
      report_error(text_printf("%s: %s", reply.c_str(), group.name.c_str()));
      return GroupImport::kPassedOver;
    case GroupOutcome::kUnavailable:
      report_error(text_printf("%s: %s", reply.c_str(), group.name.c_str()));
      break;
    case GroupOutcome::kOutOfStep:
      report_out_of_step(group, reply);
      break;
    case GroupOutcome::kConnectionFailed:
      break;
  }
  report_connection_lost(group);
  return GroupImport::kStopped;
}

StreamedGroup& streamed_group(InboundRun& run, const PlannedGroup& planned) {
  return run.stream->groups[planned.stream_index];
}

bool span_known(InboundRun& run, const PlannedGroup& planned) {
  return streamed_group(run, planned).span_known;
}

// A group whose read set reaches beyond the server's last article, fitted
// now that it is selected and its area open; its window is then set. False
// when the connection failed.
bool fit_in_stream(InboundRun& run, PlannedGroup& planned, int32_t first, int32_t last,
                   AreaThreads& threads) {
  NewsrcGroup& group = planned.group;
  ReadSet before = group.read_ranges;
  if (!fit_read_set(run, group, first, last, threads)) return false;
  if (group.read_ranges != before) import_progress_changed(run.progress);
  planned.span = import_span(group.read_ranges, last, run.settings.gateway.max_fetch);
  announce_unread(group, planned.span, run.settings);
  StreamedGroup& streamed = streamed_group(run, planned);
  streamed.window = article_window_start(planned.span.start, planned.span.last, run.stream->size);
  streamed.window.ahead = &run.stream->ahead;
  streamed.span_known = true;
  return true;
}

// The writer's own handle on the group's area, and the thread that stores
// through it.
AreaStatus start_writer(InboundRun& run, GroupWork& work, const PlannedGroup& planned) {
  Area own = area_for_group(planned.area_path, work.group.name, run.settings.gateway);
  own.msgids = &run.msgids;
  work.writer = std::make_unique<AreaWriter>();
  AreaStatus started = area_writer_start(*work.writer, std::move(own));
  if (!started.ok()) work.writer.reset();
  return started;
}

// Selects the group again in the stream and imports its span.
GroupImport import_group(InboundRun& run, PlannedGroup& planned, GroupCounts& counts) {
  const JobSettings& settings = run.settings;
  NewsrcGroup& group = planned.group;
  // The survey's numbers, unless the GROUP that selects it again tells newer.
  int32_t first = planned.survey.first;
  int32_t last = planned.survey.last;
  std::string reply;
  GroupOutcome selected = group_stream_select(*run.stream, planned.stream_index, &first, &last,
                                              &reply, most_answer_bytes(run));
  if (selected != GroupOutcome::kSelected) return group_not_selected(group, selected, reply);
  run.message.charsets.area = area_charset(settings.config, group.name);
  Area area = area_for_group(planned.area_path, group.name, settings.gateway);
  area.msgids = &run.msgids;
  ArticleWindow& window = run.stream->groups[planned.stream_index].window;
  // A missing area is made by the first article stored, not before.
  AreaStatus opened = area_open(area, AreaCreation::kCreateOnFirstWrite);
  if (!opened.ok()) return leave_window(run, window, area_trouble(run, opened));
  AreaThreads threads =
      thread_links_start(settings.options.home, area.path, area, settings.gateway.ftn_domain,
                         settings.options.dry_run ? IndexWrites::kNone : IndexWrites::kAllowed);
  if (!span_known(run, planned) && !fit_in_stream(run, planned, first, last, threads)) {
    if (!settings.options.dry_run) thread_links_finish(threads);
    area_close(area);
    report_connection_lost(group);
    return GroupImport::kStopped;
  }
  console_begin_line("");
  GroupWork work{group, window, area, threads, counts, {}};
  work.batch.most_messages = static_cast<size_t>(settings.gateway.import_batch);
  if (!settings.options.dry_run && area_overwritable(area)) {
    work.batch.most_messages = std::min(work.batch.most_messages, kWriterBatch);
    AreaStatus started = start_writer(run, work, planned);
    if (!started.ok()) {
      console_end_line(FigureAtEnd::kErased);
      thread_links_finish(threads);
      area_close(area);
      return leave_window(run, window, area_trouble(run, started));
    }
  }
  work.batch.passed_ids = run.passed_message_ids[area.path];
  work.batch.echo_tag = config_echo_tag(settings.config, group.name);
  GroupImport imported = finish_articles(run, work, import_articles(run, work, planned.span));
  console_end_line(FigureAtEnd::kErased);
  if (!settings.options.dry_run) thread_links_finish(threads);
  area_close(area);
  if (imported == GroupImport::kStopped) report_connection_lost(group);
  return imported;
}

// Imports one group, or settles it without its area when it has nothing
// new; what it stored and skipped goes into `counts`.
GroupImport inbound_group(InboundRun& run, PlannedGroup& planned, GroupCounts& counts) {
  NewsrcGroup& group = planned.group;
  ReportGroupScope place(group.name, planned.area_path ? planned.area_path : "");
  if (planned.area_path == nullptr) {
    report_error("No Squish msgbase defined for group " + group.name);
    return GroupImport::kPassedOver;
  }
  const GroupSurvey& survey = planned.survey;
  if (survey.outcome != GroupOutcome::kSelected)
    return group_not_selected(group, survey.outcome, survey.reply);
  Stopwatch time;
  bool streamed = planned.in_stream;
  if (!streamed || span_known(run, planned)) announce_unread(group, planned.span, run.settings);
  GroupImport imported = streamed ? import_group(run, planned, counts) : GroupImport::kDone;
  if (imported != GroupImport::kPassedOver)
    summary_show_group(JobKind::kInbound, group.name, counts, time.seconds(), run.settings.options);
  return imported;
}

// Fits the read set to the server's numbers and finds the span to go
// through; a read set beyond the server's last article waits for its group
// to be selected again.
void plan_span(InboundRun& run, PlannedGroup& planned) {
  NewsrcGroup& group = planned.group;
  const GroupSurvey& survey = planned.survey;
  if (server_numbering_asks(group.read_ranges, survey.first, survey.last)) {
    planned.in_stream = true;
    return;
  }
  ReadSet before = group.read_ranges;
  fit_to_first(group.read_ranges, group.read_ranges.empty(), survey.first, survey.last,
               run.settings.gateway.initial_fetch);
  if (group.read_ranges != before) import_progress_changed(run.progress);
  planned.span = import_span(group.read_ranges, survey.last, run.settings.gateway.max_fetch);
  planned.in_stream = planned.span.unread > 0;
}

// The group the server has selected after the survey.
std::string last_selected(const std::vector<SurveyedGroup>& asked,
                          const std::vector<GroupSurvey>& surveys) {
  if (surveys.empty() || surveys.back().outcome != GroupOutcome::kSelected) return "";
  return asked.back().name;
}

// Asks every subscribed group with an area for its numbers, and puts the
// groups with something new into the stream, whose first commands go out
// at once.
std::vector<PlannedGroup> plan_groups(InboundRun& run, SubscriptionList& groups) {
  std::vector<PlannedGroup> plan;
  plan.reserve(groups.size());  // the stream points into the read sets, not the plan
  std::vector<SurveyedGroup> asked;
  for (NewsrcGroup& group : groups) {
    if (!group.subscribed) continue;
    plan.push_back(PlannedGroup{group, config_lookup(run.settings.config, group.name), {}});
    if (plan.back().area_path != nullptr) asked.push_back({group.name, plan.back().area_path});
  }
  const int32_t window = run.settings.gateway.article_window;
  std::vector<GroupSurvey> surveys = group_survey(run.server, asked, window);
  std::vector<StreamedGroup> streamed;
  size_t answered = 0;
  for (PlannedGroup& planned : plan) {
    if (planned.area_path == nullptr) continue;
    planned.survey = surveys[answered++];
    if (planned.survey.outcome != GroupOutcome::kSelected) continue;
    plan_span(run, planned);
    if (!planned.in_stream) continue;
    planned.stream_index = streamed.size();
    const ImportSpan& span = planned.span;
    bool known = span.unread > 0;
    // An empty window until the span is known.
    streamed.push_back(StreamedGroup{planned.group.name, &planned.group.read_ranges,
                                     article_window_start(known ? span.start : 1,
                                                          known ? span.last : 0, window)});
    streamed.back().span_known = known;
  }
  run.stream.emplace(
      group_stream_start(run.server, window, std::move(streamed), last_selected(asked, surveys)));
  group_stream_send(*run.stream);
  return plan;
}

bool any_subscribed(const SubscriptionList& groups) {
  for (const NewsrcGroup& group : groups)
    if (group.subscribed) return true;
  return false;
}

JobOutcome import_groups(InboundRun& run, SubscriptionList& groups, JobTally& tally) {
  std::vector<PlannedGroup> plan = plan_groups(run, groups);
  JobOutcome ended = JobOutcome::kDone;
  const NewsrcGroup* last_worked = nullptr;
  for (PlannedGroup& planned : plan) {
    last_worked = &planned.group;
    GroupCounts counts;
    GroupImport imported = inbound_group(run, planned, counts);
    tally.counts.add(counts);
    if (imported != GroupImport::kPassedOver) ++tally.groups;
    bool recorded = run.settings.options.dry_run || import_progress_group_done(run.progress);
    if (imported == GroupImport::kProgressUnsaved || !recorded) {
      ReportGroupScope place(planned.group.name, "");
      report_progress_unsaved(planned.group, run.progress.write_error);
      return worse_outcome(run.areas, JobOutcome::kFileError);
    }
    // A held or broken area costs its own group; the server's trouble
    // ends the job.
    if (imported == GroupImport::kStopped) ended = JobOutcome::kUnfinished;
    if (imported == GroupImport::kRefused) ended = JobOutcome::kServerRefused;
    if (ended != JobOutcome::kDone) break;
  }
  // Only a group worked on changes a read set.
  if (!run.settings.options.dry_run && !import_progress_finish(run.progress)) {
    ReportGroupScope place(last_worked->name, "");
    report_progress_unsaved(*last_worked, run.progress.write_error);
    return worse_outcome(run.areas, JobOutcome::kFileError);
  }
  return worse_outcome(run.areas, ended);
}

// The set of undeclared news text that is not UTF-8. One iconv does not
// know is reported and replaced by the default, ISO-8859-1, in which every
// byte is a character.
std::string news_charset(const GatewaySettings& gateway) {
  if (charset_known(gateway.news_charset)) return gateway.news_charset;
  report_error(text_printf("Unknown newscharset %s; undeclared news text is read as %s",
                           gateway.news_charset.c_str(), kDefaultNewsCharset));
  return kDefaultNewsCharset;
}

}  // namespace

ImportSpan import_span(const ReadSet& fitted, int32_t last, int32_t max_fetch) {
  int32_t start = range_next_unread(fitted);
  int64_t unread = int64_t{last} - start + 1;
  if (unread <= 0) return {start, last, 0, 0};
  int32_t run_last = last_to_take(fitted, start, last, max_fetch);
  return {start, run_last, int64_t{run_last} - start + 1, int64_t{last} - run_last};
}

int32_t last_to_take(const ReadSet& read, int32_t start, int32_t last, int32_t max_fetch) {
  if (max_fetch <= 0) return last;
  int64_t remaining = max_fetch;
  int64_t at = start;
  for (const ArticleRange& range : read) {
    if (range.last < at) continue;
    int64_t gap_end = std::min<int64_t>(int64_t{range.first} - 1, last);
    if (gap_end >= at) {
      if (gap_end - at + 1 >= remaining) return static_cast<int32_t>(at + remaining - 1);
      remaining -= gap_end - at + 1;
    }
    at = std::max<int64_t>(at, int64_t{range.last} + 1);
    if (at > last) return last;
  }
  if (int64_t{last} - at + 1 >= remaining) return static_cast<int32_t>(at + remaining - 1);
  return last;
}

int progress_percentage(int64_t number, const ImportSpan& span) {
  if (span.unread <= 0) return 0;
  return static_cast<int>((100 * (number - span.start) + 100) / span.unread);
}

JobOutcome inbound_run(const JobSettings& settings, JobTally& tally) {
  report_enter_job("inbound");
  NewsrcLocation newsrc = newsrc_location(settings.options);
  std::optional<SubscriptionList> groups = newsrc_read(newsrc);
  if (!groups) return JobOutcome::kFileError;
  if (!newsrc_has_groups(*groups)) return JobOutcome::kDone;
  // Nothing is stored that newsrc could not record; a dry run stores
  // nothing, and does not try.
  if (!settings.options.dry_run && any_subscribed(*groups) && !newsrc_probe(newsrc, *groups)) {
    report_error(text_printf("Nothing is imported while newsrc cannot be written (%s).",
                             std::strerror(errno)));
    return JobOutcome::kFileError;
  }
  ConnectResult connected =
      nntp_connect(news_server_setting(settings.config, settings.gateway.timeout_seconds),
                   settings.options);
  if (!connected.server) return nntp_connect_failure_outcome(connected.outcome);
  std::unique_ptr<NewsConnection> server = std::move(connected.server);
  InboundRun run{*server, settings, ImportProgress{newsrc, *groups}, InboundMessage{}, {}};
  run.message.charsets.news = news_charset(settings.gateway);
  JobOutcome outcome = import_groups(run, *groups, tally);
  nntp_quit(*server);
  toss_notice_write(run.received, settings.gateway.echo_toss_log, settings.gateway.echomail_jam);
  return outcome;
}
