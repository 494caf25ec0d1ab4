#include "nntp/group_list.h"

#include <cstdio>
#include <cstdlib>

#include "nntp/nntp.h"
#include "nntp/nntp_login.h"
#include "nntp/socket.h"
#include "settings/activity_log.h"
#include "settings/replacement_file.h"

namespace {

constexpr size_t kListLineSize = 512;
constexpr const char* kGroupListFile = "newsrc.all";

// Only a whole line of one dot, or a whole empty line, ends the list; the
// pieces of a longer line are its text.
bool ends_list(const char* line, const LineRead& piece) {
  if (!piece.begins_line || !piece.ends_line) return false;
  return piece.length == 0 || (piece.length == 1 && line[0] == '.');
}

// Writes a piece, and the line end after the piece that ends its line, so
// that a long line goes in whole.
void put_piece(std::FILE* file, const char* line, const LineRead& piece) {
  std::fputs(line, file);
  if (piece.ends_line) std::fputc('\n', file);
}

// Copies the list lines into `file` until the end of the list or a failed
// read. True when the list ended; false when a read failed first.
bool copy_list(NewsConnection& server, std::FILE* file, const RunOptions& options) {
  char line[kListLineSize];
  for (;;) {
    LineRead piece = socket_read_line(server, line, sizeof line);
    if (!piece.received) return false;
    if (options.verbose >= 1) put_piece(stdout, line, piece);
    if (ends_list(line, piece)) return true;
    put_piece(file, line, piece);
  }
  return false;
}

JobOutcome write_group_list(NewsConnection& server, const RunOptions& options) {
  ReplacementFile file;
  if (!replacement_file_open(kGroupListFile, false, file)) {
    std::perror("Couldn't create newsrc.all");
    return JobOutcome::kFileError;
  }
  if (options.log_level >= 1) log_event("Downloaded newsrc.all", "", "");
  if (!copy_list(server, file.stream, options)) {
    replacement_file_discard(file);
    std::fputs("The group list was cut short; newsrc.all stays as it was.\n", stderr);
    return JobOutcome::kUnfinished;
  }
  if (!replacement_file_close(file) || !replacement_file_rename(file)) {
    std::perror("Couldn't write newsrc.all");
    return JobOutcome::kFileError;
  }
  return JobOutcome::kDone;
}

}  // namespace

JobOutcome download_group_list(const JobSettings& settings) {
  std::unique_ptr<NewsConnection> server =
      nntp_connect(news_server_setting(settings.config, settings.gateway.timeout_seconds),
                   settings.options)
          .server;
  if (!server) return JobOutcome::kUnfinished;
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
    std::fprintf(stderr, "%s\n", response);
    std::exit(8);
  }
  if (reply != ReplyClass::kCompleted) {
    socket_close(*server);
    return JobOutcome::kUnfinished;
  }
  JobOutcome outcome = write_group_list(*server, settings.options);
  nntp_quit(*server);
  return outcome;
}
