#include "inbound/inbound.h"

#include <cstdio>
#include <string>

#include "inbound/fetch_article.h"
#include "mime/charset.h"
#include "msgbase/area.h"
#include "msgbase/area_charset.h"
#include "newsrc/read_set.h"
#include "nntp/nntp.h"
#include "settings/activity_log.h"
#include "settings/config.h"

namespace {

void report_connection_lost(const NewsrcGroup& group) {
  std::fprintf(stderr,
               "Connection to the news server lost in %s; the articles not yet fetched "
               "are fetched by the next run.\n",
               group.name.c_str());
}

void announce_unread(const NewsrcGroup& group, const ImportSpan& span, const RunOptions& options) {
  if (options.verbose >= 1)
    std::printf(" %4d unread article(s) in %s\n", static_cast<int>(span.unread), group.name.c_str());
  if (options.log_level >= 1 && span.unread > 0)
    log_event("From:", group.name, "(" + std::to_string(span.unread) + " articles)");
}

void show_progress(int percentage, int& shown, const RunOptions& options) {
  if (percentage != shown && options.verbose >= 1) {
    std::printf("%d%%\r", percentage);
    std::fflush(stdout);
  }
  shown = percentage;
}

// The first number after `number` up to `last` that is not read yet.
int32_t next_unread_after(int64_t number, int32_t last, const ReadSet& read) {
  for (int64_t i = number + 1; i <= last; ++i)
    if (!range_contains(static_cast<int32_t>(i), read)) return static_cast<int32_t>(i);
  return kNoNextArticle;
}

// Goes through the numbers of the span. Each request goes out while the
// article before it is read and written, one ahead of it. An article
// is marked read once the server has answered for it, not before: one the
// connection was lost on stays unread. False when the job must stop.
bool import_articles(NewsConnection& server, NewsrcGroup& group, const ImportSpan& span, int32_t last,
                     InboundMessage& message, const JobSettings& settings) {
  int shown = 0;
  int32_t requested = kNoNextArticle;
  for (int64_t i = span.start; i <= last; ++i) {
    show_progress(progress_percentage(i, span), shown, settings.options);
    int32_t number = static_cast<int32_t>(i);
    if (range_contains(number, group.read_ranges)) continue;
    if (requested != number && nntp_request_article(server, number) != 0) return false;
    requested = next_unread_after(i, last, group.read_ranges);
    if (fetch_article(server, number, requested, message, settings) == FetchOutcome::kStopped)
      return false;
    range_add(number, group.read_ranges);
  }
  return true;
}

// The set of undeclared news text that is not UTF-8. One iconv does not
// know is reported and replaced by the default, ISO-8859-1, in which every
// byte is a character.
std::string news_charset(const GatewaySettings& gateway) {
  if (charset_known(gateway.news_charset)) return gateway.news_charset;
  std::fprintf(stderr, "Unknown newscharset %s; undeclared news text is read as %s\n",
               gateway.news_charset.c_str(), kDefaultNewsCharset);
  return kDefaultNewsCharset;
}

}  // namespace

ImportSpan import_span(const ReadSet& fitted, int32_t last) {
  int32_t start = range_next_unread(fitted);
  int64_t unread = int64_t{last} - start + 1;
  return {start, unread < 0 ? 0 : unread};
}

int progress_percentage(int64_t number, const ImportSpan& span) {
  if (span.unread <= 0) return 0;
  return static_cast<int>((100 * (number - span.start) + 100) / span.unread);
}

GroupImport inbound_group(NewsConnection& server, NewsrcGroup& group, InboundMessage& message,
                          const JobSettings& settings) {
  const char* area_path = config_lookup(settings.config, group.name);
  if (area_path == nullptr) {
    std::fprintf(stderr, "No Squish msgbase defined for group %s\n", group.name.c_str());
    return GroupImport::kPassedOver;
  }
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
  message.charsets.area = area_charset(settings.config, group.name);
  open_area(settings.gateway.gateway_address, area_path, true);
  range_fit_to_server(group.read_ranges, first, last);
  ImportSpan span = import_span(group.read_ranges, last);
  announce_unread(group, span, settings.options);
  bool complete = import_articles(server, group, span, last, message, settings);
  close_area();
  if (complete) return GroupImport::kDone;
  report_connection_lost(group);
  return GroupImport::kStopped;
}

int inbound_run(const JobSettings& settings) {
  NewsrcLocation newsrc = newsrc_location(settings.options);
  SubscriptionList groups = newsrc_read(newsrc);
  if (groups.empty()) return 0;
  std::unique_ptr<NewsConnection> server =
      nntp_connect(news_server_setting(settings.config), settings.options).server;
  if (!server) return 0;
  InboundMessage message;
  message.charsets.news = news_charset(settings.gateway);
  int result = 1;
  for (NewsrcGroup& group : groups) {
    if (!group.subscribed) continue;
    GroupImport outcome = inbound_group(*server, group, message, settings);
    newsrc_write(newsrc, groups);
    if (outcome == GroupImport::kStopped) {
      result = 0;
      break;
    }
  }
  nntp_quit(*server);
  return result;
}
