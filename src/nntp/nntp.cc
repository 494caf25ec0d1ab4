#include "nntp/nntp.h"

#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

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

constexpr int kGreetingReady = 200;
constexpr int kGreetingNoPosting = 201;
constexpr int kGreetingNoPermission = 502;
constexpr int kPostNotAllowed = 440;
constexpr int kPostFailed = 441;
constexpr int kNoSuchGroup = 411;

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

// The socket when the greeting lets us in; otherwise the socket is closed.
int judge_greeting(int socket, const char* greeting, const char* host) {
  int code = nntp_reply_code(greeting);
  if (code == kGreetingReady) return socket;
  if (code == kGreetingNoPosting) {
    std::printf("This machine does not have permission to post articles.\n");
    return socket;
  }
  if (code == kGreetingNoPermission)
    std::printf("This machine does not have permission to use the news server.\n");
  else
    std::printf("Unexpected response code %d from %s news server\n", code, host);
  close(socket);
  return -1;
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

int flush_wire(int socket, std::string& wire) {
  int result = socket_send(socket, wire.data(), wire.size());
  wire.clear();
  return result;
}

// Sends the text under the cursor in wire form, then the end mark.
int send_article(int socket) {
  std::string wire;
  wire.reserve(kPostWriteSize + kResponseSize + 3);
  char line[kResponseSize];
  for (;;) {
    int taken = text_cursor_line(line, sizeof line);
    if (taken == 0) break;
    size_t length = taken > 0 ? static_cast<size_t>(taken) : std::strlen(line);
    if (length > 0 && line[length - 1] == '\n') --length;
    if (taken > 0 || length > 0) nntp_append_wire_line(wire, line, length);
    if (wire.size() >= kPostWriteSize && flush_wire(socket, wire) != 0) return -1;
    if (taken < 0) break;
  }
  wire.append(".\r\n");
  return flush_wire(socket, wire);
}

void report_refusal(const char* response, int special_code, const char* explanation) {
  if (nntp_reply_code(response) == special_code) std::fputs(explanation, stderr);
  std::fprintf(stderr, "%s\n", response);
}

}  // namespace

int nntp_reply_code(const char* response) {
  long code = std::strtol(response, nullptr, 10);
  if (code > INT_MAX) return INT_MAX;
  if (code < INT_MIN) return INT_MIN;
  return static_cast<int>(code);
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

int nntp_connect(const std::optional<NewsHostSetting>& news_host) {
  if (!news_host) {
    std::fputs("Set the NEWSSERVER environment variable or config file keyword to the news host.\n",
               stderr);
    std::exit(1);
  }
  const char* setting = news_host->text.c_str();
  const std::optional<NewsHost>& host = news_host->host;
  if (!host) {
    std::fprintf(stderr, "The news host %s is not a host, host:port or [address]:port.\n", setting);
    return -1;
  }
  uint16_t port = 0;
  if (!news_port(*host, &port)) return -1;
  std::printf("Connecting to %s...\n", setting);
  std::fflush(stdout);
  int socket = socket_connect(host->host.c_str(), port);
  if (socket < 0) {
    std::fprintf(stderr, "Couldn't connect to %s news server, try again later.\n", setting);
    return -1;
  }
  char greeting[kResponseSize];
  if (socket_read_line(socket, greeting, sizeof greeting) != 0) return socket;
  return judge_greeting(socket, greeting, setting);
}

GroupOutcome nntp_group_outcome(int socket, const char* name, int32_t* first, int32_t* last) {
  // Without the command on the wire no reply will come: do not wait for one.
  if (socket_printf(socket, "GROUP %s\r\n", name) != 0) return GroupOutcome::kConnectionFailed;
  char response[kResponseSize];
  if (socket_read_line(socket, response, sizeof response) != 0) return GroupOutcome::kConnectionFailed;
  int32_t count = 0;
  if (response[0] == '2' && nntp_parse_group_reply(response, &count, first, last))
    return GroupOutcome::kSelected;
  std::fprintf(stderr, "%s: %s\n", response, name);
  bool refused = response[0] == '2' || response[0] == '5' || nntp_reply_code(response) == kNoSuchGroup;
  return refused ? GroupOutcome::kRefused : GroupOutcome::kUnavailable;
}

int nntp_group(int socket, const char* name, int32_t* first, int32_t* last) {
  return nntp_group_outcome(socket, name, first, last) == GroupOutcome::kSelected ? 1 : 0;
}

void nntp_append_wire_line(std::string& wire, const char* line, size_t length) {
  if (length > 0 && line[0] == '.') wire.push_back('.');
  wire.append(line, length);
  wire.append("\r\n");
}

PostOutcome nntp_post_outcome(int socket, const char* text, size_t length) {
  text_cursor_start(text);
  if (text_cursor.remaining > length) text_cursor.remaining = length;
  char response[kResponseSize];
  if (socket_send_line(socket, "POST") != 0) return PostOutcome::kConnectionFailed;
  if (socket_read_reply_line(socket, response, sizeof response) != 0)
    return PostOutcome::kConnectionFailed;
  if (response[0] != '3') {
    report_refusal(response, kPostNotAllowed, "You cannot post to this server.\n");
    return PostOutcome::kRefused;
  }
  if (send_article(socket) != 0) return PostOutcome::kConnectionFailed;
  if (socket_read_reply_line(socket, response, sizeof response) != 0)
    return PostOutcome::kConnectionFailed;
  if (response[0] == '2') return PostOutcome::kAccepted;
  report_refusal(response, kPostFailed, "Article not accepted by server; not posted.\n");
  return PostOutcome::kRefused;
}

int nntp_post(int socket, const char* text, size_t length) {
  return nntp_post_outcome(socket, text, length) == PostOutcome::kAccepted ? 1 : 0;
}

void nntp_quit(int socket) {
  if (socket < 0) return;
  socket_send_line(socket, "QUIT");
  close(socket);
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
