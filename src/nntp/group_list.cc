#include "nntp/group_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nntp/nntp.h"
#include "nntp/nntp_login.h"
#include "nntp/socket.h"
#include "settings/activity_log.h"

namespace {

constexpr size_t kListLineSize = 512;
constexpr const char* kGroupListFile = "newsrc.all";

// Copies the list lines into `file` until the end of the list or a failed
// read; what arrived before a failed read stays in the file.
void copy_list(NewsConnection& server, std::FILE* file, const RunOptions& options) {
  char line[kListLineSize];
  while (socket_read_line(server, line, sizeof line) == 0) {
    if (options.verbose >= 1) std::printf("%s\n", line);
    if (std::strcmp(line, ".") == 0 || line[0] == '\0') break;
    std::fprintf(file, "%s\n", line);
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
      nntp_connect(news_server_setting(settings.config), settings.options).server;
  if (!server) return 0;
  if (socket_printf(*server, "LIST\r\n") != 0) {
    nntp_quit(*server);
    return 0;
  }
  char response[kListLineSize];
  // A refused or unreadable LIST gets no QUIT; the connection is let go all the same.
  if (socket_read_line(*server, response, sizeof response) != 0 ||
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
