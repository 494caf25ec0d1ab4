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
    std::fputs("nntp/tcp: Unknown service.\n", stderr);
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
    std::printf("This machine does not have permission to post articles.\n");
    return true;
  }
  if (code == ReplyCode::kNoPermission)
    std::printf("This machine does not have permission to use the news server.\n");
  else
    std::printf("Unexpected response code %d from %s news server\n", static_cast<int>(code), host);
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

// The server as the time-out messages name it: host and port.
std::string host_and_port(const NewsHost& host, uint16_t port) {
  bool ipv6 = host.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host.host + "]" : host.host) + ":" + std::to_string(port);
}

void report_refusal(const char* response, ReplyCode special_code, const char* explanation) {
  if (nntp_classify_reply(response).code == special_code) std::fputs(explanation, stderr);
  std::fprintf(stderr, "%s\n", response);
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

std::unique_ptr<NewsConnection> nntp_connect(const std::optional<NewsHostSetting>& news_host,
                                             int32_t timeout_seconds) {
  if (!news_host) {
    std::fputs("Set the NEWSSERVER environment variable or config file keyword to the news host.\n",
               stderr);
    std::exit(1);
  }
  const char* setting = news_host->text.c_str();
  const std::optional<NewsHost>& host = news_host->host;
  if (!host) {
    std::fprintf(stderr, "The news host %s is not a host, host:port or [address]:port.\n", setting);
    return nullptr;
  }
  uint16_t port = 0;
  if (!news_port(*host, &port)) return nullptr;
  std::printf("Connecting to %s...\n", setting);
  std::fflush(stdout);
  int socket = socket_connect(host->host.c_str(), port, timeout_seconds);
  if (socket < 0) {
    if (errno == ETIMEDOUT) {
      transport_report_timeout(timeout_seconds, host_and_port(*host, port),
                               "accept the connection");
    }
    std::fprintf(stderr, "Couldn't connect to %s news server, try again later.\n", setting);
    return nullptr;
  }
  std::unique_ptr<NewsConnection> server = plain_connection(socket);
  server->timeout_seconds = timeout_seconds;
  server->host = host_and_port(*host, port);
  server->awaiting = "send its greeting";
  char greeting[kResponseSize];
  if (socket_read_reply(*server, greeting, sizeof greeting) != 0) return server;
  if (judge_greeting(greeting, setting)) return server;
  socket_close(*server);
  return nullptr;
}

GroupOutcome nntp_group(NewsConnection& server, const char* name, int32_t* first, int32_t* last) {
  server.awaiting = std::string("answer GROUP ") + name;
  // Without the command on the wire no reply will come: do not wait for one.
  if (socket_printf(server, "GROUP %s\r\n", name) != 0) return GroupOutcome::kConnectionFailed;
  char response[kResponseSize];
  if (socket_read_reply(server, response, sizeof response) != 0)
    return GroupOutcome::kConnectionFailed;
  NntpReply reply = nntp_classify_reply(response);
  int32_t count = 0;
  if (reply.kind == ReplyClass::kCompleted && nntp_parse_group_reply(response, &count, first, last))
    return GroupOutcome::kSelected;
  std::fprintf(stderr, "%s: %s\n", response, name);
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
  server.awaiting = "answer POST";
  if (socket_send_line(server, "POST") != 0) return PostOutcome::kConnectionFailed;
  if (socket_read_reply(server, response, sizeof response, Acknowledge::kWithNextCommand) != 0)
    return PostOutcome::kConnectionFailed;
  if (nntp_classify_reply(response).kind != ReplyClass::kContinue) {
    report_refusal(response, ReplyCode::kPostingNotPermitted, "You cannot post to this server.\n");
    return PostOutcome::kRefused;
  }
  server.awaiting = "accept the article sent with POST";
  if (send_article(server) != 0) return PostOutcome::kConnectionFailed;
  if (socket_read_reply(server, response, sizeof response, Acknowledge::kWithNextCommand) != 0)
    return PostOutcome::kConnectionFailed;
  if (nntp_classify_reply(response).kind == ReplyClass::kCompleted) return PostOutcome::kAccepted;
  report_refusal(response, ReplyCode::kPostingFailed,
                 "Article not accepted by server; not posted.\n");
  return PostOutcome::kRefused;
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
  server.awaiting = "take QUIT";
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
