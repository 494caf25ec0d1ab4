#include "inbound/inbound.h"

#include <algorithm>
#include <string>

#include "inbound/fetch_article.h"
#include "msgbase/area.h"
#include "newsrc/read_set.h"
#include "nntp/nntp.h"
#include "settings/activity_log.h"
#include "settings/config.h"
#include "settings/console.h"
#include "settings/report.h"
#include "settings/text_format.h"

namespace {

void report_connection_lost(const NewsrcGroup& group) {
  report_error(text_printf("Connection to the news server lost in %s; the articles not yet fetched "
                           "are fetched by the next run.",
                           group.name.c_str()));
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

void show_progress(int percentage, int& shown, const RunOptions& options) {
  if (percentage != shown && options.verbose >= kVerboseGroups)
    console_progress(std::to_string(percentage) + "%");
  shown = percentage;
}

// The first number after `number` up to `last` that is not read yet.
int32_t next_unread_after(int64_t number, int32_t last, const ReadSet& read) {
  for (int64_t i = number + 1; i <= last; ++i)
    if (!range_contains(static_cast<int32_t>(i), read)) return static_cast<int32_t>(i);
  return kNoNextArticle;
}

void count_fetch(FetchOutcome outcome, GroupCounts& counts) {
  if (outcome == FetchOutcome::kWritten) ++counts.imported;
  if (outcome == FetchOutcome::kNothing) counts.skip(SkipReason::kMissing);
}

// Goes through the numbers of the span. Each request goes out while the
// article before it is read and written, one ahead of it. An article
// is marked read once the server has answered for it, not before: one the
// connection was lost on stays unread. False when the job must stop.
bool import_articles(NewsConnection& server, NewsrcGroup& group, const ImportSpan& span,
                     InboundMessage& message, const JobSettings& settings, GroupCounts& counts) {
  int shown = 0;
  int32_t requested = kNoNextArticle;
  for (int64_t i = span.start; i <= span.last; ++i) {
    show_progress(progress_percentage(i, span), shown, settings.options);
    int32_t number = static_cast<int32_t>(i);
    if (range_contains(number, group.read_ranges)) continue;
    if (requested != number && nntp_request_article(server, number) != 0) return false;
    requested = next_unread_after(i, span.last, group.read_ranges);
    FetchOutcome outcome = fetch_article(server, number, requested, message, settings);
    if (outcome == FetchOutcome::kStopped) return false;
    count_fetch(outcome, counts);
    range_add(number, group.read_ranges);
  }
  return true;
}

// A group with nothing read yet need not bring its whole backlog: with
// initialfetch n it starts n articles before the server's last, and the
// older ones count as read.
void skip_backlog(ReadSet& fitted, int32_t last, int32_t initial_fetch) {
  if (initial_fetch > 0 && int64_t{last} - initial_fetch >= 1) range_read_through(last - initial_fetch, fitted);
}

GroupImport import_group(NewsConnection& server, NewsrcGroup& group, const char* area_path,
                         InboundMessage& message, const JobSettings& settings, GroupCounts& counts) {
  int32_t first = 0;
  int32_t last = 0;
  switch (nntp_group(server, group.name.c_str(), &first, &last)) {
    case GroupOutcome::kSelected:
      break;
    case GroupOutcome::kRefused:
      return GroupImport::kPassedOver;
    case GroupOutcome::kUnavailable:
    case GroupOutcome::kConnectionFailed:
      report_connection_lost(group);
      return GroupImport::kStopped;
  }
  // A missing area is made by the first article stored, not before.
  open_area(settings.gateway.gateway_address, area_path, true, AreaCreation::kCreateOnFirstWrite);
  bool nothing_read = group.read_ranges.empty();
  range_fit_to_server(group.read_ranges, first, last);
  if (nothing_read) skip_backlog(group.read_ranges, last, settings.gateway.initial_fetch);
  ImportSpan span = import_span(group.read_ranges, last, settings.gateway.max_fetch);
  announce_unread(group, span, settings);
  console_begin_line("");
  bool complete = import_articles(server, group, span, message, settings, counts);
  console_end_line(FigureAtEnd::kErased);
  close_area();
  if (complete) return GroupImport::kDone;
  report_connection_lost(group);
  return GroupImport::kStopped;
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

GroupImport inbound_group(NewsConnection& server, NewsrcGroup& group, InboundMessage& message,
                          const JobSettings& settings, GroupCounts& counts) {
  const char* area_path = config_lookup(settings.config, group.name);
  ReportGroupScope place(group.name, area_path ? area_path : "");
  if (area_path == nullptr) {
    report_error("No Squish msgbase defined for group " + group.name);
    return GroupImport::kPassedOver;
  }
  Stopwatch time;
  GroupImport outcome = import_group(server, group, area_path, message, settings, counts);
  if (outcome != GroupImport::kPassedOver)
    summary_show_group(JobKind::kInbound, group.name, counts, time.seconds(), settings.options);
  return outcome;
}

int inbound_run(const JobSettings& settings, JobTally& tally) {
  report_enter_job("inbound");
  NewsrcLocation newsrc = newsrc_location(settings.options);
  SubscriptionList groups = newsrc_read(newsrc);
  if (groups.empty()) return 0;
  std::unique_ptr<NewsConnection> server =
      nntp_connect(news_server_setting(settings.config), settings.options).server;
  if (!server) {
    tally.finished = false;
    return 0;
  }
  InboundMessage message;
  int result = 1;
  for (NewsrcGroup& group : groups) {
    if (!group.subscribed) continue;
    GroupCounts counts;
    GroupImport outcome = inbound_group(*server, group, message, settings, counts);
    newsrc_write(newsrc, groups);
    tally.counts.add(counts);
    if (outcome != GroupImport::kPassedOver) ++tally.groups;
    if (outcome == GroupImport::kStopped) {
      tally.finished = false;
      result = 0;
      break;
    }
  }
  nntp_quit(*server);
  return result;
}
