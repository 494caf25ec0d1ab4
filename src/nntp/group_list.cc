#include "nntp/group_list.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nntp/nntp.h"
#include "nntp/nntp_login.h"
#include "nntp/socket.h"
#include "settings/activity_log.h"
#include "settings/console.h"
#include "settings/report.h"

namespace {

constexpr size_t kListLineSize = 512;
constexpr const char* kGroupListFile = "newsrc.all";

void report_file_error(const char* what) {
  report_error(std::string(what) + ": " + std::strerror(errno));
}

// Copies the list lines into `file` until the end of the list or a failed
// read; what arrived before a failed read stays in the file. The number of
// groups listed.
int64_t copy_list(NewsConnection& server, std::FILE* file, const RunOptions& options) {
  char line[kListLineSize];
  int64_t groups = 0;
  while (socket_read_line(server, line, sizeof line) == 0) {
    if (options.verbose >= kVerboseGroups) console_line(line);
    if (std::strcmp(line, ".") == 0 || line[0] == '\0') break;
    std::fprintf(file, "%s\n", line);
    ++groups;
  }
  return groups;
}

// 1 when the file was written and closed without an error.
int write_group_list(NewsConnection& server, const RunOptions& options, int64_t* groups) {
  std::FILE* file = std::fopen(kGroupListFile, "w");
  if (file == nullptr) {
    report_file_error("Couldn't create newsrc.all");
    return 0;
  }
  if (options.log_level >= 1) log_event("Downloaded newsrc.all", "", "");
  *groups = copy_list(server, file, options);
  bool failed = std::ferror(file) != 0;
  if (std::fclose(file) != 0) failed = true;
  if (failed) report_file_error("Couldn't write newsrc.all");
  return failed ? 0 : 1;
}

}  // namespace

int download_group_list(const JobSettings& settings, JobTally& tally) {
  std::unique_ptr<NewsConnection> server =
      nntp_connect(news_server_setting(settings.config), settings.options).server;
  if (!server) return 0;
  if (socket_printf(*server, "LIST\r\n") != 0) {
    nntp_quit(*server);
    return 0;
  }
  char response[kListLineSize];
  // A refused or unreadable LIST gets no QUIT; the connection is let go all the same.
  if (nntp_read_reply(*server, response, sizeof response) != 0 ||
      nntp_retry_after_login(*server, "LIST", response, sizeof response) != 0) {
    socket_close(*server);
    return 0;
  }
  ReplyClass reply = nntp_classify_reply(response).kind;
  if (reply == ReplyClass::kPermanentFailure) {
    report_error(response);
    std::exit(8);
  }
  if (reply != ReplyClass::kCompleted) {
    socket_close(*server);
    return 0;
  }
  int result = write_group_list(*server, settings.options, &tally.groups);
  nntp_quit(*server);
  return result;
}
