#include "outbound/outbound.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "mime/charset.h"
#include "msgapi/msgapi_info.h"
#include "msgbase/area.h"
#include "msgbase/area_charset.h"
#include "msgbase/kludge.h"
#include "nntp/nntp.h"
#include "nntp/socket.h"
#include "outbound/article.h"
#include "outbound/export_buffers.h"
#include "outbound/export_rule.h"
#include "identity/message_id.h"
#include "settings/activity_log.h"
#include "settings/config.h"
#include "settings/console.h"
#include "settings/report.h"
#include "settings/text_format.h"
#include "threads/references.h"
#include "threads/thread_links.h"

namespace {

constexpr uint32_t kNoHighMessage = 0xFFFFFFFF;
constexpr uint32_t kLengthUnknown = 0xFFFFFFFF;

ExportBuffers export_buffers;

struct GroupScan {
  const std::string& name;
  const std::string& area_path;
  const JobSettings& settings;
  GroupCounts& counts;
  AreaThreads& threads;
  std::unique_ptr<NewsConnection> posting_connection;  // none until the first article to post
  int exported = 0;  // messages of this group taken for posting, shown on its line
  std::string charset = kDefaultAreaCharset;  // of messages without a CHRS kludge iconv knows
  std::optional<uint32_t> mark{};  // export local, new: the UID of the last message seen before
  uint32_t seen = 0;               // the highest UID this scan settled
};

// kStopGroup: the server could not take the message at hand; it and the
// rest of the area wait for the next run.
enum class ScanStep { kNextMessage, kStopGroup };

uint32_t known_length(uint32_t length) { return length == kLengthUnknown ? 0 : length; }

// Reads the current message's header into the header record and its
// control information into the control buffer, which is all the choice of
// what to post looks at; false when the message cannot be read (the header
// record would still hold the previous message's header, which must not be
// written onto this one). Nothing is cleared: the control information ends
// where the bytes read end.
bool read_current_header() {
  GrowBuffer& control = export_buffers.control;
  uint32_t control_length = known_length(MsgGetCtrlLen(current_message));
  buffer_reserve(control, control_length);
  control.length = 0;
  if (MsgReadMsg(current_message, &current_header, 0, 0, nullptr, control_length, control.data.get()) < 0)
    return false;
  control.length = control_length;
  return true;
}

// The text of a message to post, with the zero byte that follows it.
void read_current_text(uint32_t text_length) {
  buffer_reserve(export_buffers.text, uint64_t{text_length} + 1);
  char* text = export_buffers.text.data.get();
  MsgReadMsg(current_message, nullptr, 0, text_length, text, 0, nullptr);
  text[text_length] = '\0';
}

void close_current_message() {
  MsgCloseMsg(current_message);
  current_message = nullptr;
}

// The count at the end of the group's line, each new one in place of the
// one before (on a terminal only).
void show_exported_count(int count) { console_progress(text_printf("%4d ", count)); }

// The control information ends at its first zero byte, or where the bytes
// read end.
std::string_view current_control() {
  const GrowBuffer& control = export_buffers.control;
  return std::string_view(control.data.get(), strnlen(control.data.get(), control.length));
}

// Derived from what the message holds, so that every attempt to post it
// gives the same Message-ID and the server refuses a repeat.
std::string current_message_id(const GroupScan& scan) {
  MessageOrigin origin{kludge_find(current_control(), "MSGID").value_or(""), scan.area_path,
                       MsgGetUid(current_message), current_header.date_written};
  return message_id_derive(origin, scan.settings.gateway.domain);
}

// A reply's References, from the message its REPLY names in the area;
// "" for a message that answers none the area holds.
std::string current_references(GroupScan& scan) {
  std::optional<std::string_view> reply = kludge_find(current_control(), "REPLY");
  if (!reply) return "";
  return references_value(thread_links_references(scan.threads, *reply));
}

ComposedArticle compose_current_message(GroupScan& scan, uint32_t text_length) {
  std::string message_id = current_message_id(scan);
  std::string references = current_references(scan);
  ArticleStamp stamp{message_id, std::time(nullptr), references};
  int32_t length = text_length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(text_length);
  return compose_article(export_buffers.article, scan.name, current_header,
                         export_buffers.text.data.get(), length, stamp, scan.settings.gateway,
                         scan.settings.options.date_style,
                         charset_for_message(current_control(), scan.charset));
}

// The header alone is written back: the text stays as it was.
void mark_current_message_sent() {
  current_header.attr |= MSGSENT;
  MsgWriteMsg(current_message, 0, &current_header, nullptr, 0, 0, 0, nullptr);
}

// `message 3 "Subject"`: how the console and the log name a message.
std::string message_name(uint32_t number) {
  std::string subject(current_header.subj, strnlen(current_header.subj, sizeof current_header.subj));
  return "message " + std::to_string(number) + " \"" + without_line_breaks(subject) + "\"";
}

void log_posted(const GroupScan& scan, const ComposedArticle& article, PostOutcome outcome,
                const std::string& reply) {
  if (scan.settings.options.log_level == 0) return;
  std::string posted_as = article.from_address;
  if (outcome == PostOutcome::kDuplicate) posted_as += " (already there: " + reply + ")";
  log_event("To:  ", scan.name, posted_as);
}

// The server will refuse this article on every run: it is settled like a
// posted one, and said so (nntp_post has shown the reply).
void report_refused_article(const GroupScan& scan, uint32_t number, const std::string& reply) {
  std::string message = message_name(number);
  const char* settled =
      export_marks_sent(scan.settings.gateway.export_rule) ? "marked sent, not" : "not";
  report_error("Refused: " + scan.name + " " + message + ": " + settled + " offered again.");
  if (scan.settings.options.log_level != 0) log_event("Refused:", scan.name, message + ": " + reply);
}

void report_posting_stopped(const GroupScan& scan, uint32_t number) {
  report_error(scan.name + ": posting stopped at " + message_name(number) +
               ", which stays unsent for the next run.");
}

// Ends the group's posting connection after a POST that did not settle the
// message: a connection that failed is closed, one whose server refused
// is quit.
void drop_posting_connection(GroupScan& scan, PostOutcome outcome) {
  if (outcome == PostOutcome::kConnectionFailed)
    socket_close(*scan.posting_connection);
  else
    nntp_quit(*scan.posting_connection);
  scan.posting_connection.reset();
}

// Done with the current message: the job need not see it again.
ScanStep settle_current_message(GroupScan& scan) {
  scan.seen = std::max(scan.seen, MsgGetUid(current_message));
  close_current_message();
  return ScanStep::kNextMessage;
}

bool current_message_selected(const GroupScan& scan) {
  ExportCandidate candidate{current_header.attr, current_control(), MsgGetUid(current_message)};
  return export_selects(scan.settings.gateway.export_rule, candidate, scan.mark);
}

ScanStep export_message(GroupScan& scan, uint32_t number) {
  current_message = MsgOpenMsg(current_area, MOPEN_RW, number);
  if (current_message == nullptr) return ScanStep::kNextMessage;
  uint32_t text_length = known_length(MsgGetTextLen(current_message));
  bool read = read_current_header();
  if (!read || text_length == 0 || !current_message_selected(scan)) return settle_current_message(scan);
  read_current_text(text_length);
  show_exported_count(++scan.exported);
  ComposedArticle article = compose_current_message(scan, text_length);
  if (!scan.posting_connection)
    scan.posting_connection =
        nntp_connect(news_server_setting(scan.settings.config,
                                         scan.settings.gateway.timeout_seconds),
                     scan.settings.options)
            .server;
  if (!scan.posting_connection) {
    close_current_message();
    return ScanStep::kStopGroup;
  }
  std::string reply;
  PostOutcome posted = nntp_post(*scan.posting_connection, export_buffers.article.data.get(),
                                 article.length, &reply);
  if (posted == PostOutcome::kConnectionFailed || posted == PostOutcome::kServerRefused) {
    // The server may never have taken the article, or cannot take any now:
    // it stays unsent. Should it have been stored after all, its
    // Message-ID makes the next run's attempt a duplicate.
    report_posting_stopped(scan, number);
    close_current_message();
    drop_posting_connection(scan, posted);
    return ScanStep::kStopGroup;
  }
  if (posted == PostOutcome::kArticleRefused) {
    ++scan.counts.refused;
    report_refused_article(scan, number, reply);
  } else {
    ++scan.counts.posted;
    log_posted(scan, article, posted, reply);
  }
  if (export_marks_sent(scan.settings.gateway.export_rule)) mark_current_message_sent();
  return settle_current_message(scan);
}

// The UID of the area's last message; 0 when it has none.
uint32_t highest_uid(uint32_t highest) {
  HMSG last = highest == 0 ? nullptr : MsgOpenMsg(current_area, MOPEN_READ, highest);
  if (last == nullptr) return 0;
  uint32_t uid = MsgGetUid(last);
  MsgCloseMsg(last);
  return uid;
}

// export local and new: the mark of the last message an earlier run saw.
// One beyond the area's last message (a *.MSG area renumbered, or
// emptied) would hold back every message to come, and counts as none.
std::optional<uint32_t> read_export_mark(const GroupScan& scan, uint32_t highest) {
  if (export_marks_sent(scan.settings.gateway.export_rule)) return std::nullopt;
  MarkRead read = export_mark_read(scan.settings.options.home, scan.area_path);
  if (!read.problem.empty())
    report_error(read.problem + "; " + scan.name + " is scanned for unsent messages this time.");
  if (read.mark && *read.mark > highest_uid(highest)) {
    report_error("The export mark of " + scan.name + " (message " + std::to_string(*read.mark) +
                 ") lies beyond the area's last message; the area is scanned for unsent messages "
                 "this time.");
    return std::nullopt;
  }
  return read.mark;
}

void keep_export_mark(const GroupScan& scan) {
  if (export_marks_sent(scan.settings.gateway.export_rule)) return;
  uint32_t mark = std::max(scan.mark.value_or(0), scan.seen);
  if (scan.mark && *scan.mark == mark) return;
  std::string problem = export_mark_write(scan.settings.options.home, scan.area_path, mark);
  if (!problem.empty())
    report_error(problem + "; the next run offers " + scan.name + "'s messages again.");
}

// Posts what waits in the open area, on the group's line. An area that is
// not there has nothing to post, and keeps no export mark.
GroupExport scan_area(GroupScan& scan) {
  uint32_t highest = current_area == nullptr ? 0 : MsgHighMsg(current_area);
  if (highest == kNoHighMessage) return GroupExport::kPassedOver;
  scan.charset = area_charset(scan.settings.config, scan.name);
  console_begin_line(text_printf("%-60s      ", scan.name.c_str()));
  if (current_area == nullptr) return GroupExport::kScanned;
  export_buffers_allocate(export_buffers);
  scan.mark = read_export_mark(scan, highest);
  GroupExport outcome = GroupExport::kScanned;
  for (uint64_t number = 0; number <= highest; ++number) {
    if (export_message(scan, static_cast<uint32_t>(number)) == ScanStep::kStopGroup) {
      outcome = GroupExport::kStopped;
      break;
    }
  }
  keep_export_mark(scan);
  return outcome;
}

}  // namespace

GroupExport export_group(const NewsrcGroup& group, const JobSettings& settings, GroupCounts& counts) {
  const char* area_path = config_lookup(settings.config, group.name);
  if (area_path == nullptr) return GroupExport::kPassedOver;
  ReportGroupScope place(group.name, area_path);
  Stopwatch time;
  // Looking for messages to post makes no area: one that is not there has none.
  bool exists = open_area(settings.gateway.gateway_address, area_path, true, AreaCreation::kExistingOnly);
  const std::string path(area_path);
  AreaThreads threads = thread_links_start(settings.options.home, path, current_area,
                                           settings.gateway.domain);
  GroupScan scan{group.name, path, settings, counts, threads, nullptr};
  GroupExport outcome = scan_area(scan);
  console_end_line(FigureAtEnd::kKept);
  thread_links_finish(threads);
  if (exists) close_area();
  if (scan.posting_connection) nntp_quit(*scan.posting_connection);
  if (outcome != GroupExport::kPassedOver)
    summary_show_group(JobKind::kOutbound, group.name, counts, time.seconds(), settings.options);
  return outcome;
}

JobOutcome outbound_run(const JobSettings& settings, JobTally& tally) {
  report_enter_job("outbound");
  export_buffers_release(export_buffers);
  std::optional<SubscriptionList> groups = newsrc_read(newsrc_location(settings.options));
  if (!groups) return JobOutcome::kFileError;
  if (!newsrc_has_groups(*groups)) return JobOutcome::kDone;
  ConnectResult connected =
      nntp_connect(news_server_setting(settings.config, settings.gateway.timeout_seconds),
                   settings.options);
  if (!connected.server) return nntp_connect_failure_outcome(connected.outcome);
  std::unique_ptr<NewsConnection> job_connection = std::move(connected.server);
  JobOutcome outcome = JobOutcome::kDone;
  for (const NewsrcGroup& group : *groups) {
    if (!group.subscribed) continue;
    GroupCounts counts;
    GroupExport exported = export_group(group, settings, counts);
    tally.counts.add(counts);
    if (exported != GroupExport::kPassedOver) ++tally.groups;
    if (exported == GroupExport::kStopped) outcome = JobOutcome::kUnfinished;
  }
  nntp_quit(*job_connection);
  export_buffers_release(export_buffers);
  return outcome;
}
