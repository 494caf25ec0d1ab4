#include "nntp/nntp.h"

#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "nntp/nntp_login.h"
#include "nntp/socket.h"
#include "nntp/tls_transport.h"
#include "settings/ascii.h"
#include "settings/console.h"
#include "settings/report.h"
#include "settings/text_format.h"


namespace {

// Article bytes gathered before a write; one write then carries many lines.
constexpr size_t kPostWriteSize = 64 * 1024;

// The port the news host names, or the services database's port for
// NNTP, or for NNTP over TLS from the first byte.
bool news_port(const NewsHost& host, TlsMode tls, uint16_t* port) {
  if (host.port) {
    *port = *host.port;
    return true;
  }
  // Only TLS from the first byte has a service name of its own; STARTTLS begins in plain text on
  // the usual NNTP port.
  const char* name = tls == TlsMode::kImplicit ? "nntps" : "nntp";
  const servent* service = getservbyname(name, "tcp");
  if (service == nullptr) {
    report_error(text_printf("%s/tcp: Unknown service.", name));
    return false;
  }
  *port = ntohs(static_cast<uint16_t>(service->s_port));
  return true;
}

// True when the greeting lets us in.
bool judge_greeting(const char* greeting, const char* host) {
  ReplyCode code = nntp_classify_reply(greeting).code;
  if (code == ReplyCode::kReadyPostingAllowed) return true;
  // A server that takes no posts can still be read from, so this is a notice and the connection
  // goes on.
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

// What a connection needs beyond TCP, made before it is opened, so that a
// setting that cannot be used stops the job before anything is sent.
struct ConnectPlan {
  TlsMode tls = TlsMode::kNone;
  TlsClientHandle tls_client;
  std::shared_ptr<const LoginSession> login;
  DialogueTrace trace;
};

ConnectOutcome read_greeting(NewsConnection& server, const ConnectPlan& plan, const char* host,
                             bool* greeted) {
  server.awaiting = "send its greeting";
  char greeting[kResponseSize];
  if (socket_read_reply(server, greeting, sizeof greeting) != 0) {
    bool more_to_set_up = plan.tls == TlsMode::kStartTls || plan.login;
    return more_to_set_up ? ConnectOutcome::kConnectionLost : ConnectOutcome::kConnected;
  }
  *greeted = judge_greeting(greeting, host);
  return *greeted ? ConnectOutcome::kConnected : ConnectOutcome::kGreetingRefused;
}

// Always false, so that a caller can report and give up in one return statement.
bool report_problem(const std::string& problem) {
  report_error(problem);
  return false;
}

bool plan_login(const ServerSecurity& security, const NewsHost& host, ConnectPlan& plan) {
  // Checked before the authfile is read: without TLS a password goes out only when authplain is
  // yes.
  if (security.tls == TlsMode::kNone && !security.plain_login)
    return report_problem("Kelvo sends no password to " + host.host +
                          " without TLS: set tls to yes or starttls, or authplain yes to send it "
                          "in the clear.\n");
  AuthfileLookup found = authfile_read(security.authfile, host.host);
  if (!found.login) return report_problem(found.problem);
  // The session takes a copy of the trace, so plan.trace must be filled in before. It is shared
  // because the connection keeps it after the plan is gone.
  plan.login = std::make_shared<const LoginSession>(LoginSession{*found.login, plan.trace});
  return true;
}

// False when the settings cannot be used; the reason is on standard error.
bool plan_connection(const NewsServerSetting& setting, const NewsHost& host, ConnectPlan& plan) {
  // Comes first, because read_security may have stopped early and left the CA file and authfile
  // names empty.
  if (!setting.problem.empty()) return report_problem(setting.problem);
  const ServerSecurity& security = setting.security;
  plan.tls = security.tls;
  if (!security.authfile.empty() && !plan_login(security, host, plan)) return false;
  if (security.tls == TlsMode::kNone) return true;
  TlsClientSetup setup = tls_client_new(TlsPolicy{host.host, security.ca_file, security.fingerprint});
  if (!setup.client) return report_problem(setup.problem);
  plan.tls_client = std::move(setup.client);
  return true;
}

ConnectOutcome start_tls(NewsConnection& server, const ConnectPlan& plan, const char* host) {
  server.awaiting = "complete the TLS handshake";
  // tls_client is set here, since plan_connection fails unless it could make one for every mode
  // but kNone.
  TlsStart started = tls_start(server, *plan.tls_client);
  switch (started.outcome) {
    case TlsOutcome::kStarted:
      if (plan.trace.verbose >= kVerboseGroups)
        console_line(text_printf("TLS with %s: %s; its certificate is verified.", host, started.detail.c_str()));
      return ConnectOutcome::kConnected;
    case TlsOutcome::kCertificateRefused:
      report_error(text_printf("The certificate of %s is refused: %s.", host, started.detail.c_str()));
      break;
    case TlsOutcome::kHandshakeFailed:
      report_error(text_printf("TLS with %s failed: %s.", host, started.detail.c_str()));
      break;
    case TlsOutcome::kTimedOut:
      return ConnectOutcome::kConnectionLost;
  }
  // Reached by the refused certificate and the failed handshake, both reported above.
  return ConnectOutcome::kTlsFailed;
}

// RFC 4642: after a refusal nothing more goes out, not even QUIT, since it
// would go in the clear.
ConnectOutcome negotiate_starttls(NewsConnection& server, const ConnectPlan& plan, const char* host) {
  dialogue_sent(plan.trace, "STARTTLS", "");
  server.awaiting = "answer STARTTLS";
  char reply[kResponseSize];
  if (socket_send_line(server, "STARTTLS") != 0 ||
      socket_read_reply(server, reply, sizeof reply) != 0)
    return ConnectOutcome::kConnectionLost;
  dialogue_received(plan.trace, reply);
  if (nntp_classify_reply(reply).code == ReplyCode::kTlsGoAhead) return start_tls(server, plan, host);
  report_error(text_printf("%s does not take STARTTLS: %s", host, reply));
  return ConnectOutcome::kTlsFailed;
}

ConnectOutcome log_in(NewsConnection& server, const LoginSession& login) {
  switch (nntp_login(server, login)) {
    case LoginOutcome::kAccepted: return ConnectOutcome::kConnected;
    case LoginOutcome::kRefused: return ConnectOutcome::kLoginRefused;
    case LoginOutcome::kConnectionFailed: return ConnectOutcome::kConnectionLost;
  }
  return ConnectOutcome::kConnectionLost;
}

// TLS, the greeting, STARTTLS and the login, each as the plan says, on a
// fresh connection. Closes the connection unless it is kConnected.
ConnectOutcome set_up(NewsConnection& server, const ConnectPlan& plan, const char* host,
                      bool* greeted) {
  ConnectOutcome outcome = ConnectOutcome::kConnected;
  if (plan.tls == TlsMode::kImplicit) outcome = start_tls(server, plan, host);
  if (outcome == ConnectOutcome::kConnected) outcome = read_greeting(server, plan, host, greeted);
  if (outcome == ConnectOutcome::kConnected && plan.tls == TlsMode::kStartTls)
    outcome = negotiate_starttls(server, plan, host);
  if (outcome == ConnectOutcome::kConnected && plan.login) outcome = log_in(server, *plan.login);
  if (outcome != ConnectOutcome::kConnected) socket_close(server);
  return outcome;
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

// Moves the cursor past the number, and strtol skips blanks in front, so repeated calls walk
// through "5 1 9". On failure neither the cursor nor the value changes.
bool parse_int32(const char** cursor, int32_t* value) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it, so an old ERANGE would spoil a good
  // number.
  errno = 0;
  long number = std::strtol(*cursor, &end, 10);
  if (end == *cursor || errno == ERANGE || number < INT32_MIN || number > INT32_MAX) return false;
  *value = static_cast<int32_t>(number);
  *cursor = end;
  return true;
}

// Empties the buffer even when the send failed; send_article gives up then and does not need it.
int flush_wire(NewsConnection& server, std::string& wire) {
  int result = socket_send(server, wire.data(), wire.size());
  wire.clear();
  return result;
}

// Sends the text under the cursor in wire form, then the end mark.
int send_article(NewsConnection& server, TextCursor& cursor) {
  std::string wire;
  wire.reserve(kPostWriteSize + kResponseSize + 3);
  char line[kResponseSize];
  for (;;) {
    int taken = text_cursor_line(cursor, line, sizeof line);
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
  // Brackets keep the colons of an IPv6 address apart from the port: ::1 with port 119 becomes
  // [::1]:119.
  bool ipv6 = host.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host.host + "]" : host.host) + ":" + std::to_string(port);
}

// The code that begins a reply's text, behind its own code: INN answers a
// POST of an article it has with "441 435 Duplicate".
ReplyCode reply_text_code(const char* reply) {
  // For "441 435 Duplicate" this skips 441 and the blank, finds exactly three digits and returns
  // 435. Other texts give 0. The digit tests run left to right and stop at the NUL, so a short
  // reply is not read past its end.
  const char* text = reply;
  while (is_ascii_digit(*text)) ++text;
  while (*text == ' ') ++text;
  if (!is_ascii_digit(text[0]) || !is_ascii_digit(text[1]) || !is_ascii_digit(text[2]) ||
      is_ascii_digit(text[3]))
    return ReplyCode{0};
  return static_cast<ReplyCode>(nntp_reply_code(text));
}

// The group a GROUP reply names after its three numbers; empty when it
// names none.
std::string_view group_reply_name(const char* reply) {
  std::string_view rest(reply);
  for (int word = 0; word < 4; ++word) {
    size_t begins = rest.find_first_not_of(' ');
    size_t ends = begins == std::string_view::npos ? begins : rest.find(' ', begins);
    if (ends == std::string_view::npos) return {};
    rest.remove_prefix(ends);
  }
  size_t begins = rest.find_first_not_of(' ');
  if (begins == std::string_view::npos) return {};
  rest.remove_prefix(begins);
  return rest.substr(0, rest.find_first_of(" \t\r\n"));
}

void report_refusal(const char* response, ReplyCode special_code, const char* explanation) {
  std::string message;
  // The explanation fits one code only; for other codes the server's reply stands alone.
  if (nntp_classify_reply(response).code == special_code) message = explanation;
  report_error(message + response);
}


}  // namespace

int nntp_reply_code(const char* response) {
  // Text that does not begin with a number gives 0. The limits below matter where long is wider
  // than int: 4294967496 cut to 32 bits would pass for 200.
  long code = std::strtol(response, nullptr, 10);
  if (code > INT_MAX) return INT_MAX;
  if (code < INT_MIN) return INT_MIN;
  return static_cast<int>(code);
}

NntpReply nntp_classify_reply(const char* line) {
  return NntpReply{reply_class(line[0]), static_cast<ReplyCode>(nntp_reply_code(line))};
}

bool nntp_parse_group_reply(const char* response, int32_t* count, int32_t* first, int32_t* last) {
  // Skips the code and its blank: "211 5 1 9 kelvo.test" gives count 5, first 1 and last 9. The
  // length test keeps the cursor inside the string, and the results are written only when all
  // three numbers are good.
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

JobOutcome nntp_connect_failure_outcome(ConnectOutcome outcome) {
  return outcome == ConnectOutcome::kNoNewsHost ? JobOutcome::kBadSetting : JobOutcome::kUnfinished;
}

ConnectResult nntp_connect(const NewsServerSetting& setting, const RunOptions& options) {
  if (!setting.host) {
    report_error("Set the NEWSSERVER environment variable or config file keyword to the news host.");
    return {nullptr, ConnectOutcome::kNoNewsHost};
  }
  const char* text = setting.host->text.c_str();
  const std::optional<NewsHost>& host = setting.host->host;
  if (!host) {
    report_error(text_printf("The news host %s is not a host, host:port or [address]:port.", text));
    return {nullptr, ConnectOutcome::kBadSetting};
  }
  ConnectPlan plan;
  plan.trace = DialogueTrace{options.verbose, options.log_level};
  uint16_t port = 0;
  if (!plan_connection(setting, *host, plan) || !news_port(*host, plan.tls, &port))
    return {nullptr, ConnectOutcome::kBadSetting};
  console_line(text_printf("Connecting to %s...", text));
  int socket = socket_connect(host->host.c_str(), port, setting.timeout_seconds);
  if (socket < 0) {
    if (errno == ETIMEDOUT) {
      transport_report_timeout(setting.timeout_seconds, host_and_port(*host, port),
                               "accept the connection");
    }
    report_error(text_printf("Couldn't connect to %s news server, try again later.", text));
    return {nullptr, ConnectOutcome::kUnreachable};
  }
  std::unique_ptr<NewsConnection> server = plain_connection(socket);
  server->timeout_seconds = setting.timeout_seconds;
  server->host = host_and_port(*host, port);
  bool greeted = false;
  ConnectOutcome outcome = set_up(*server, plan, text, &greeted);
  if (outcome != ConnectOutcome::kConnected) return {nullptr, outcome};
  server->login = plan.login;
  return {std::move(server), outcome, greeted};
}

GroupOutcome nntp_group_reply(const char* reply, const char* name, int32_t* first, int32_t* last) {
  NntpReply classified = nntp_classify_reply(reply);
  int32_t count = 0;
  if (classified.kind == ReplyClass::kCompleted && nntp_parse_group_reply(reply, &count, first, last)) {
    std::string_view named = group_reply_name(reply);
    return named.empty() || named == name ? GroupOutcome::kSelected : GroupOutcome::kOutOfStep;
  }
  bool refused = classified.kind == ReplyClass::kCompleted ||
                 classified.kind == ReplyClass::kPermanentFailure ||
                 classified.code == ReplyCode::kNoSuchGroup;
  return refused ? GroupOutcome::kRefused : GroupOutcome::kUnavailable;
}

int nntp_exchange(NewsConnection& server, const std::string& command, char* reply) {
  server.awaiting = "answer " + command;
  if (socket_printf(server, "%s\r\n", command.c_str()) != 0) return -1;
  if (socket_read_reply(server, reply, kResponseSize) != 0 ||
      nntp_retry_after_login(server, command.c_str(), reply, kResponseSize) != 0)
    return -1;
  return 0;
}

GroupOutcome nntp_group(NewsConnection& server, const char* name, int32_t* first, int32_t* last) {
  char response[kResponseSize];
  if (nntp_exchange(server, std::string("GROUP ") + name, response) != 0)
    return GroupOutcome::kConnectionFailed;
  GroupOutcome outcome = nntp_group_reply(response, name, first, last);
  if (outcome != GroupOutcome::kSelected) report_error(text_printf("%s: %s", response, name));
  return outcome;
}

void nntp_append_wire_line(std::string& wire, const char* line, size_t length) {
  // A leading dot is doubled: "." goes out as ".." and ".x" as "..x". The line must come without
  // its LF, as CRLF is added below.
  if (length > 0 && line[0] == '.') wire.push_back('.');
  wire.append(line, length);
  wire.append("\r\n");
}

PostOutcome nntp_article_posted_reply(const char* reply) {
  NntpReply classified = nntp_classify_reply(reply);
  if (classified.kind == ReplyClass::kCompleted) return PostOutcome::kAccepted;
  switch (classified.code) {
    case ReplyCode::kArticleNotWanted: return PostOutcome::kDuplicate;
    case ReplyCode::kPostingFailed:
      // 441 covers many reasons, so the text decides: "441 435 Duplicate" is a duplicate, any
      // other 441 a refused article.
      return reply_text_code(reply) == ReplyCode::kArticleNotWanted ? PostOutcome::kDuplicate
                                                                    : PostOutcome::kArticleRefused;
    case ReplyCode::kTransferRejected:
    case ReplyCode::kArticleRejected: return PostOutcome::kArticleRefused;
    default: return PostOutcome::kServerRefused;
  }
}

int nntp_post_begin(NewsConnection& server) {
  server.awaiting = "answer POST";
  return socket_send_line(server, "POST");
}

std::optional<PostOutcome> nntp_post_send(NewsConnection& server, const char* text, size_t length,
                                          std::string* reply) {
  TextCursor cursor = text_cursor_start(text, length);
  if (reply != nullptr) reply->clear();
  char response[kResponseSize];
  if (socket_read_reply(server, response, sizeof response, Acknowledge::kWithNextCommand) != 0 ||
      nntp_retry_after_login(server, "POST", response, sizeof response) != 0)
    return PostOutcome::kConnectionFailed;
  if (nntp_classify_reply(response).kind != ReplyClass::kContinue) {
    report_refusal(response, ReplyCode::kPostingNotPermitted, "You cannot post to this server.\n");
    if (reply != nullptr) *reply = response;
    return PostOutcome::kServerRefused;
  }
  server.awaiting = "accept the article sent with POST";
  if (send_article(server, cursor) != 0) return PostOutcome::kConnectionFailed;
  return std::nullopt;
}

PostOutcome nntp_post_end(NewsConnection& server, std::string* reply) {
  char response[kResponseSize];
  if (socket_read_reply(server, response, sizeof response, Acknowledge::kWithNextCommand) != 0)
    return PostOutcome::kConnectionFailed;
  if (reply != nullptr) *reply = response;
  PostOutcome outcome = nntp_article_posted_reply(response);
  if (outcome == PostOutcome::kArticleRefused || outcome == PostOutcome::kServerRefused)
    report_refusal(response, ReplyCode::kPostingFailed,
                   "Article not accepted by server; not posted.\n");
  return outcome;
}

PostOutcome nntp_post(NewsConnection& server, const char* text, size_t length, std::string* reply) {
  if (reply != nullptr) reply->clear();
  if (nntp_post_begin(server) != 0) return PostOutcome::kConnectionFailed;
  if (std::optional<PostOutcome> ended = nntp_post_send(server, text, length, reply)) return *ended;
  return nntp_post_end(server, reply);
}

void nntp_append_command(std::string& commands, const std::string& command) {
  size_t begins = commands.size();
  commands += command;
  commands += "\r\n";
  console_trace_command(std::string_view(commands).substr(begins));
}

void nntp_append_article_commands(std::string& commands, std::span<const int32_t> numbers) {
  for (int32_t number : numbers) nntp_append_command(commands, "ARTICLE " + std::to_string(number));
}

int nntp_request_articles(NewsConnection& server, std::span<const int32_t> numbers) {
  std::string commands;
  nntp_append_article_commands(commands, numbers);
  return socket_send(server, commands.data(), commands.size());
}

ArticleReply nntp_article_reply(const char* reply, int32_t number) {
  NntpReply classified = nntp_classify_reply(reply);
  if (classified.kind == ReplyClass::kCompleted) {
    const char* cursor = reply;
    int32_t code = 0;
    int32_t named = 0;
    // Guards against replies that have slipped against the requests: "220 8" for article 7 is out
    // of step. A reply that names no number is taken as the article.
    if (parse_int32(&cursor, &code) && parse_int32(&cursor, &named) && named != number)
      return ArticleReply::kOutOfStep;
    return ArticleReply::kArticle;
  }
  if (classified.kind == ReplyClass::kPermanentFailure) return ArticleReply::kFatal;
  if (classified.code == ReplyCode::kNoArticleWithThatNumber ||
      classified.code == ReplyCode::kNoArticleWithThatId)
    return ArticleReply::kNotFound;
  return ArticleReply::kUnavailable;
}

void nntp_quit(NewsConnection& server) {
  server.awaiting = "take QUIT";
  // The result is not looked at and no reply is awaited, because the connection is closed next
  // either way.
  socket_send_line(server, "QUIT");
  socket_close(server);
}

TextCursor text_cursor_start(const char* text, size_t length) {
  return TextCursor{text, std::min(std::strlen(text), length)};
}

int text_cursor_line(TextCursor& cursor, char* buffer, size_t size) {
  if (size == 0) return 0;
  size_t limit = std::min(size - 1, cursor.remaining);
  // The line ends at its LF, at the text's NUL or at the limit, whichever
  // comes first; found with two scans of the line, not a test per byte.
  const void* lf = std::memchr(cursor.position, '\n', limit);
  size_t span = lf ? static_cast<size_t>(static_cast<const char*>(lf) - cursor.position) + 1
                   : limit;
  size_t copied = strnlen(cursor.position, span);
  std::memcpy(buffer, cursor.position, copied);
  buffer[copied] = '\0';
  cursor.position += copied;
  if (copied < span) {
    cursor.remaining = 0;
    return -1;
  }
  cursor.remaining -= copied;
  return static_cast<int>(copied);
}
