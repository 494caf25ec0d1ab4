#include "nntp/nntp.h"

#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nntp/socket.h"
#include "settings/console.h"
#include "settings/report.h"
#include "settings/text_format.h"

TextCursor text_cursor;

namespace {

// Article bytes gathered before a write; one write then carries many lines.
constexpr size_t kPostWriteSize = 64 * 1024;

// The port the news host names, or the services database's nntp/tcp port.
bool news_port(const NewsHost& host, uint16_t* port) {
  if (host.port) {
    *port = *host.port;
    return true;
  }
  const servent* service = getservbyname("nntp", "tcp");
  if (service == nullptr) {
    report_error("nntp/tcp: Unknown service.");
    return false;
  }
  *port = ntohs(static_cast<uint16_t>(service->s_port));
  return true;
}

// True when the greeting lets us in.
bool judge_greeting(const char* greeting, const char* host) {
  ReplyCode code = nntp_classify_reply(greeting).code;
  if (code == ReplyCode::kReadyPostingAllowed) return true;
  if (code == ReplyCode::kReadyNoPosting) {
    console_line("This machine does not have permission to post articles.");
    return true;
  }
  if (code == ReplyCode::kNoPermission)
    report_error("This machine does not have permission to use the news server.",
                 ReportStream::kStandardOutput);
  else
    report_error(text_printf("Unexpected response code %d from %s news server", static_cast<int>(code), host),
                 ReportStream::kStandardOutput);
  return false;
}

ReplyClass reply_class(char first) {
  switch (first) {
    case '1': return ReplyClass::kInformation;
    case '2': return ReplyClass::kCompleted;
    case '3': return ReplyClass::kContinue;
    case '4': return ReplyClass::kTransientFailure;
    case '5': return ReplyClass::kPermanentFailure;
    default: return ReplyClass::kNone;
  }
}

bool parse_int32(const char** cursor, int32_t* value) {
  char* end = nullptr;
  errno = 0;
  long number = std::strtol(*cursor, &end, 10);
  if (end == *cursor || errno == ERANGE || number < INT32_MIN || number > INT32_MAX) return false;
  *value = static_cast<int32_t>(number);
  *cursor = end;
  return true;
}

int flush_wire(NewsConnection& server, std::string& wire) {
  int result = socket_send(server, wire.data(), wire.size());
  wire.clear();
  return result;
}

// Sends the text under the cursor in wire form, then the end mark.
int send_article(NewsConnection& server) {
  std::string wire;
  wire.reserve(kPostWriteSize + kResponseSize + 3);
  char line[kResponseSize];
  for (;;) {
    int taken = text_cursor_line(line, sizeof line);
    if (taken == 0) break;
    size_t length = taken > 0 ? static_cast<size_t>(taken) : std::strlen(line);
    if (length > 0 && line[length - 1] == '\n') --length;
    if (taken > 0 || length > 0) nntp_append_wire_line(wire, line, length);
    if (wire.size() >= kPostWriteSize && flush_wire(server, wire) != 0) return -1;
    if (taken < 0) break;
  }
  wire.append(".\r\n");
  return flush_wire(server, wire);
}

void report_refusal(const char* response, ReplyCode special_code, const char* explanation) {
  std::string message;
  if (nntp_classify_reply(response).code == special_code) message = explanation;
  report_error(message + response);
}

// A reply to POST or to the article, traced like every reply.
int read_post_reply(NewsConnection& server, char* response, size_t size) {
  if (socket_read_reply_line(server, response, size) != 0) return -1;
  console_trace_reply(response);
  return 0;
}

}  // namespace

int nntp_reply_code(const char* response) {
  long code = std::strtol(response, nullptr, 10);
  if (code > INT_MAX) return INT_MAX;
  if (code < INT_MIN) return INT_MIN;
  return static_cast<int>(code);
}

NntpReply nntp_classify_reply(const char* line) {
  return NntpReply{reply_class(line[0]), static_cast<ReplyCode>(nntp_reply_code(line))};
}

bool nntp_parse_group_reply(const char* response, int32_t* count, int32_t* first, int32_t* last) {
  if (std::strlen(response) < 4) return false;
  const char* cursor = response + 4;
  int32_t numbers[3];
  for (int32_t& number : numbers)
    if (!parse_int32(&cursor, &number)) return false;
  *count = numbers[0];
  *first = numbers[1];
  *last = numbers[2];
  return true;
}

std::unique_ptr<NewsConnection> nntp_connect(const std::optional<NewsHostSetting>& news_host) {
  if (!news_host) {
    report_error("Set the NEWSSERVER environment variable or config file keyword to the news host.");
    std::exit(1);
  }
  const char* setting = news_host->text.c_str();
  const std::optional<NewsHost>& host = news_host->host;
  if (!host) {
    report_error(text_printf("The news host %s is not a host, host:port or [address]:port.", setting));
    return nullptr;
  }
  uint16_t port = 0;
  if (!news_port(*host, &port)) return nullptr;
  console_line(text_printf("Connecting to %s...", setting));
  int socket = socket_connect(host->host.c_str(), port);
  if (socket < 0) {
    report_error(text_printf("Couldn't connect to %s news server, try again later.", setting));
    return nullptr;
  }
  std::unique_ptr<NewsConnection> server = plain_connection(socket);
  char greeting[kResponseSize];
  if (nntp_read_reply(*server, greeting, sizeof greeting) != 0) return server;
  if (judge_greeting(greeting, setting)) return server;
  socket_close(*server);
  return nullptr;
}

GroupOutcome nntp_group(NewsConnection& server, const char* name, int32_t* first, int32_t* last) {
  // Without the command on the wire no reply will come: do not wait for one.
  if (socket_printf(server, "GROUP %s\r\n", name) != 0) return GroupOutcome::kConnectionFailed;
  char response[kResponseSize];
  if (nntp_read_reply(server, response, sizeof response) != 0) return GroupOutcome::kConnectionFailed;
  NntpReply reply = nntp_classify_reply(response);
  int32_t count = 0;
  if (reply.kind == ReplyClass::kCompleted && nntp_parse_group_reply(response, &count, first, last))
    return GroupOutcome::kSelected;
  report_error(text_printf("%s: %s", response, name));
  bool refused = reply.kind == ReplyClass::kCompleted || reply.kind == ReplyClass::kPermanentFailure ||
                 reply.code == ReplyCode::kNoSuchGroup;
  return refused ? GroupOutcome::kRefused : GroupOutcome::kUnavailable;
}

void nntp_append_wire_line(std::string& wire, const char* line, size_t length) {
  if (length > 0 && line[0] == '.') wire.push_back('.');
  wire.append(line, length);
  wire.append("\r\n");
}

PostOutcome nntp_post(NewsConnection& server, const char* text, size_t length) {
  text_cursor_start(text);
  if (text_cursor.remaining > length) text_cursor.remaining = length;
  char response[kResponseSize];
  if (socket_send_line(server, "POST") != 0) return PostOutcome::kConnectionFailed;
  if (read_post_reply(server, response, sizeof response) != 0) return PostOutcome::kConnectionFailed;
  if (nntp_classify_reply(response).kind != ReplyClass::kContinue) {
    report_refusal(response, ReplyCode::kPostingNotPermitted, "You cannot post to this server.\n");
    return PostOutcome::kRefused;
  }
  if (send_article(server) != 0) return PostOutcome::kConnectionFailed;
  if (read_post_reply(server, response, sizeof response) != 0) return PostOutcome::kConnectionFailed;
  if (nntp_classify_reply(response).kind == ReplyClass::kCompleted) return PostOutcome::kAccepted;
  report_refusal(response, ReplyCode::kPostingFailed,
                 "Article not accepted by server; not posted.\n");
  return PostOutcome::kRefused;
}

int nntp_read_reply(NewsConnection& server, char* buffer, size_t size) {
  if (socket_read_line(server, buffer, size) != 0) return -1;
  console_trace_reply(buffer);
  return 0;
}

int nntp_request_article(NewsConnection& server, int32_t number) {
  return socket_printf(server, "ARTICLE %d\r\n", number);
}

ArticleReply nntp_article_reply(const char* reply) {
  NntpReply classified = nntp_classify_reply(reply);
  if (classified.kind == ReplyClass::kCompleted) return ArticleReply::kArticle;
  if (classified.kind == ReplyClass::kPermanentFailure) return ArticleReply::kFatal;
  if (classified.code == ReplyCode::kNoArticleWithThatNumber ||
      classified.code == ReplyCode::kNoArticleWithThatId)
    return ArticleReply::kNotFound;
  return ArticleReply::kUnavailable;
}

void nntp_quit(NewsConnection& server) {
  socket_send_line(server, "QUIT");
  socket_close(server);
}

void text_cursor_start(const char* text) {
  text_cursor.position = text;
  text_cursor.remaining = std::strlen(text);
}

int text_cursor_line(char* buffer, size_t size) {
  if (size == 0) return 0;
  size_t limit = std::min(size - 1, text_cursor.remaining);
  // The line ends at its LF, at the text's NUL or at the limit, whichever
  // comes first; found with two scans of the line, not a test per byte.
  const void* lf = std::memchr(text_cursor.position, '\n', limit);
  size_t span = lf ? static_cast<size_t>(static_cast<const char*>(lf) - text_cursor.position) + 1
                   : limit;
  size_t copied = strnlen(text_cursor.position, span);
  std::memcpy(buffer, text_cursor.position, copied);
  buffer[copied] = '\0';
  text_cursor.position += copied;
  if (copied < span) {
    text_cursor.remaining = 0;
    return -1;
  }
  text_cursor.remaining -= copied;
  return static_cast<int>(copied);
}
