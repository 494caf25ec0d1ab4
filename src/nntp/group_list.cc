#include "nntp/group_list.h"

#include <cstdio>
#include <cstdlib>

#include "nntp/nntp.h"
#include "nntp/nntp_login.h"
#include "nntp/socket.h"
#include "settings/activity_log.h"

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
// read; what arrived before a failed read stays in the file.
void copy_list(NewsConnection& server, std::FILE* file, const RunOptions& options) {
  char line[kListLineSize];
  for (;;) {
    LineRead piece = socket_read_line(server, line, sizeof line);
    if (!piece.received) return;
    if (options.verbose >= 1) put_piece(stdout, line, piece);
    if (ends_list(line, piece)) return;
    put_piece(file, line, piece);
  }
}

// 1 when the file was written and closed without an error.
int write_group_list(NewsConnection& server, const RunOptions& options) {
  std::FILE* file = std::fopen(kGroupListFile, "w");
  if (file == nullptr) {
    std::perror("Couldn't create newsrc.all");
    return 0;
  }
  if (options.log_level >= 1) log_event("Downloaded newsrc.all", "", "");
  copy_list(server, file, options);
  bool failed = std::ferror(file) != 0;
  if (std::fclose(file) != 0) failed = true;
  if (failed) std::perror("Couldn't write newsrc.all");
  return failed ? 0 : 1;
}

}  // namespace

int download_group_list(const JobSettings& settings) {
  std::unique_ptr<NewsConnection> server =
      nntp_connect(news_server_setting(settings.config, settings.gateway.timeout_seconds),
                   settings.options)
          .server;
  if (!server) return 0;
  server->awaiting = "answer LIST";
  if (socket_printf(*server, "LIST\r\n") != 0) {
    nntp_quit(*server);
    return 0;
  }
  char response[kListLineSize];
  // A refused or unreadable LIST gets no QUIT; the connection is let go all the same.
  if (socket_read_reply(*server, response, sizeof response) != 0 ||
      nntp_retry_after_login(*server, "LIST", response, sizeof response) != 0) {
    socket_close(*server);
    return 0;
  }
  ReplyClass reply = nntp_classify_reply(response).kind;
  if (reply == ReplyClass::kPermanentFailure) {
    std::fprintf(stderr, "%s\n", response);
    std::exit(8);
  }
  if (reply != ReplyClass::kCompleted) {
    socket_close(*server);
    return 0;
  }
  int result = write_group_list(*server, settings.options);
  nntp_quit(*server);
  return result;
}
