#include "grouplist/group_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "nntp/nntp.h"
#include "nntp/nntp_login.h"
#include "nntp/socket.h"
#include "settings/activity_log.h"
#include "settings/console.h"
#include "settings/replacement_file.h"
#include "settings/report.h"

namespace {

constexpr size_t kListLineSize = 512;
constexpr const char* kGroupListFile = "newsrc.all";

void report_file_error(const char* what) {
  report_error(std::string(what) + ": " + std::strerror(errno));
}

// Only a whole line of one dot, or a whole empty line, ends the list; the
// pieces of a longer line are its text.
bool ends_list(const char* line, const LineRead& piece) {
  return socket_is_end_mark(line, piece) || (piece.begins_line && piece.ends_line && piece.length == 0);
}

// Writes a piece, and the line end after the piece that ends its line, so
// that a long line goes in whole.
void put_piece(std::FILE* file, const char* line, const LineRead& piece) {
  std::fputs(line, file);
  if (piece.ends_line) std::fputc('\n', file);
}

// Copies the list lines into `file` until the end of the list or a failed
// read, counting them in `groups`. True when the list ended; false when a
// read failed first.
bool copy_list(NewsConnection& server, std::FILE* file, const RunOptions& options, int64_t& groups) {
  char line[kListLineSize];
  for (;;) {
    LineRead piece = socket_read_line(server, line, sizeof line);
    if (!piece.received) return false;
    if (options.verbose >= kVerboseGroups)
      console_piece(std::string_view(line, strnlen(line, piece.length)), piece.ends_line);
    if (ends_list(line, piece)) return true;
    put_piece(file, line, piece);
    if (piece.ends_line) ++groups;
  }
  return false;
}

JobOutcome write_group_list(NewsConnection& server, const RunOptions& options, int64_t& groups) {
  ReplacementFile file;
  if (!replacement_file_open(kGroupListFile, false, file)) {
    report_file_error("Couldn't create newsrc.all");
    return JobOutcome::kFileError;
  }
  if (options.log_level >= 1) log_event("Downloaded newsrc.all", "", "");
  if (!copy_list(server, file.stream, options, groups)) {
    replacement_file_discard(file);
    report_error("The group list was cut short; newsrc.all stays as it was.");
    return JobOutcome::kUnfinished;
  }
  if (!replacement_file_close(file) || !replacement_file_rename(file)) {
    report_file_error("Couldn't write newsrc.all");
    return JobOutcome::kFileError;
  }
  return JobOutcome::kDone;
}

}  // namespace

JobOutcome download_group_list(const JobSettings& settings, JobTally& tally) {
  report_enter_job("group list");
  ConnectResult connected =
      nntp_connect(news_server_setting(settings.config, settings.gateway.timeout_seconds),
                   settings.options);
  if (!connected.server) return nntp_connect_failure_outcome(connected.outcome);
  std::unique_ptr<NewsConnection> server = std::move(connected.server);
  server->awaiting = "answer LIST";
  if (socket_printf(*server, "LIST\r\n") != 0) {
    nntp_quit(*server);
    return JobOutcome::kUnfinished;
  }
  char response[kListLineSize];
  // A refused or unreadable LIST gets no QUIT; the connection is let go all the same.
  if (socket_read_reply(*server, response, sizeof response) != 0 ||
      nntp_retry_after_login(*server, "LIST", response, sizeof response) != 0) {
    socket_close(*server);
    return JobOutcome::kUnfinished;
  }
  ReplyClass reply = nntp_classify_reply(response).kind;
  if (reply == ReplyClass::kPermanentFailure) {
    // No later run gets another answer: the sysop has to see this one.
    report_error(response);
    socket_close(*server);
    return JobOutcome::kServerRefused;
  }
  if (reply != ReplyClass::kCompleted) {
    socket_close(*server);
    return JobOutcome::kUnfinished;
  }
  JobOutcome outcome = write_group_list(*server, settings.options, tally.groups);
  nntp_quit(*server);
  return outcome;
}
