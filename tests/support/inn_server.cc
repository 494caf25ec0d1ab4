#include "support/inn_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace testing_support {

namespace {

// Bounds each single send or recv, not a whole reply, so a reply that trickles in may take longer
// in total.
constexpr int kReplyTimeoutSeconds = 20;

std::string trim_line_end(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The first argument also names the failed action in the error, so the list must not be empty. The
// script runs in "/", so a relative path among the arguments would not resolve against the test's
// own directory.
void run_server_script(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"/bin/bash", KELVO_INN_SCRIPT};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ProgramResult result = run_program(argv, "/");
  if (result.exit_status != 0)
    throw std::runtime_error("inn-test-server.sh " + arguments[0] + " failed: " + result.err);
}

void send_all(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // send may accept only part of the bytes, so the loop goes on after those. MSG_NOSIGNAL makes
    // a closed connection an EPIPE error here instead of a SIGPIPE that would end the test
    // program.
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(std::string("send to INN: ") + std::strerror(errno));
    sent += static_cast<size_t>(n);
  }
}

// INN holds back a reply's last segment until the first is acknowledged;
// acknowledging at once spares a delayed-ACK stall on every reply.
void receive_more(InnConnection& connection) {
  int on = 1;
  // Set again before each receive, because Linux does not keep quick acknowledgement on
  // permanently.
  setsockopt(connection.fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
  char chunk[8192];
  ssize_t n;
  do n = recv(connection.fd, chunk, sizeof chunk, 0);
  while (n < 0 && errno == EINTR);
  if (n == 0) throw std::runtime_error("INN closed the connection");
  // An expired receive timeout ends up here too, as EAGAIN.
  if (n < 0) throw std::runtime_error(std::string("receive from INN: ") + std::strerror(errno));
  connection.unread.append(chunk, static_cast<size_t>(n));
}

// The next line without its CR LF.
std::string read_line(InnConnection& connection) {
  // The whole buffer is searched again after each receive, so a CR LF split between two segments
  // is still found.
  size_t end;
  while ((end = connection.unread.find("\r\n")) == std::string::npos) receive_more(connection);
  std::string line = connection.unread.substr(0, end);
  // Bytes after the line end stay for the next call, since one receive can bring a status line
  // together with part of its block.
  connection.unread.erase(0, end + 2);
  return line;
}

InnReply read_status(InnConnection& connection) {
  InnReply reply;
  reply.line = read_line(connection);
  // A line without three leading digits leaves the code at 0, which announces no block.
  if (reply.line.size() >= 3 && std::isdigit(static_cast<unsigned char>(reply.line[0])) &&
      std::isdigit(static_cast<unsigned char>(reply.line[1])) &&
      std::isdigit(static_cast<unsigned char>(reply.line[2])))
    reply.code = std::stoi(reply.line.substr(0, 3));
  return reply;
}

std::string read_block(InnConnection& connection) {
  std::string text;
  for (;;) {
    std::string line = read_line(connection);
    // The end is tested before the dot is removed: a text line of one dot arrives as ".." and
    // becomes ".", and so does not end the block.
    if (line == ".") return text;
    if (!line.empty() && line[0] == '.') line.erase(0, 1);
    text += line + "\n";
  }
}

std::string upper_verb(const std::string& command) {
  // Without a space, find gives npos and substr takes the whole command, so "listgroup misc.test"
  // and "LISTGROUP" both yield "LISTGROUP".
  std::string verb = command.substr(0, command.find(' '));
  for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return verb;
}

// RFC 3977 reply codes followed by a multi-line block.
bool announces_block(int code, const std::string& verb) {
  switch (code) {
    case 100: case 101: case 215: case 220: case 221: case 222:
    case 224: case 225: case 230: case 231:
      return true;
    // GROUP and LISTGROUP both answer 211, but only LISTGROUP sends a block; waiting for one after
    // GROUP would last until the timeout.
    case 211:
      return verb == "LISTGROUP";
    default:
      return false;
  }
}

// The article in wire form: CR LF line ends, leading dots doubled, the
// terminating dot line.
std::string wire_article(const std::string& article) {
  std::string wire;
  size_t start = 0;
  while (start < article.size()) {
    size_t end = article.find('\n', start);
    // A last line without a newline still gets its CR LF: ".a\nb" becomes "..a\r\nb\r\n.\r\n". An
    // empty article gives the terminating line alone.
    if (end == std::string::npos) end = article.size();
    std::string line = article.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '.') wire += '.';
    wire += line + "\r\n";
    start = end + 1;
  }
  return wire + ".\r\n";
}

// A value the instance wrote into its env file at start (NAME=VALUE lines).
std::string inn_env_value(const std::string& name) {
  const std::string path = inn_server_dir() + "/env";
  const std::string text = read_file(path);
  const std::string key = name + "=";
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // The match starts at a line start and includes the "=", so a longer name with the same
    // beginning does not match. For key "A=" and line "A=12", the value is the 4 - 2 = 2
    // characters after the key.
    if (text.compare(start, key.size(), key) == 0)
      return text.substr(start + key.size(), end - start - key.size());
    start = end + 1;
  }
  throw std::runtime_error("no INN test server running with " + name + ": see " + path);
}

const char* reader_variable(InnReader reader) {
  switch (reader) {
    case InnReader::kStartTls: return "KELVO_INN_STARTTLS_PORT";
    case InnReader::kNntps: return "KELVO_INN_NNTPS_PORT";
    case InnReader::kNntpsWrongHost: return "KELVO_INN_NNTPS_WRONG_HOST_PORT";
    case InnReader::kNntpsExpired: return "KELVO_INN_NNTPS_EXPIRED_PORT";
    case InnReader::kNntpsSelfSigned: return "KELVO_INN_NNTPS_SELF_SIGNED_PORT";
    case InnReader::kNoTls: return "KELVO_INN_NO_TLS_PORT";
    case InnReader::kLogin: return "KELVO_INN_LOGIN_PORT";
    case InnReader::kLoginNntps: return "KELVO_INN_LOGIN_NNTPS_PORT";
  }
  throw std::logic_error("unknown InnReader");
}

uint16_t parse_port(const std::string& text, const std::string& source) {
  char* end = nullptr;
  long port = std::strtol(text.c_str(), &end, 10);
  // The end test refuses trailing text, even a newline, which is why the port file's content is
  // trimmed first. strtol yields LONG_MAX on overflow, so the range test refuses oversized numbers
  // too.
  if (text.empty() || *end != '\0' || port <= 0 || port > 65535)
    throw std::runtime_error("no INN test server running: " + source + " holds no port");
  return static_cast<uint16_t>(port);
}

}  // namespace

std::string inn_server_dir() {
  const char* dir = std::getenv("KELVO_INN_DIR");
  if (dir == nullptr || *dir == '\0')
    throw std::runtime_error("KELVO_INN_DIR is not set: run this test through ctest "
                             "(fixture inn) or scripts/inn-test-server.sh env DIR");
  return dir;
}

uint16_t inn_server_port() {
  std::string path = inn_server_dir() + "/port";
  return parse_port(trim_line_end(read_file(path)), path);
}

uint16_t inn_reader_port(InnReader reader) {
  const char* name = reader_variable(reader);
  return parse_port(inn_env_value(name), name);
}

std::string inn_ca_file() { return inn_env_value("KELVO_INN_CA_FILE"); }

std::string inn_self_signed_cert_file() { return inn_env_value("KELVO_INN_SELF_SIGNED_CERT_FILE"); }

std::string inn_self_signed_fingerprint() {
  return inn_env_value("KELVO_INN_SELF_SIGNED_FINGERPRINT");
}

std::string inn_wrong_host_name() { return inn_env_value("KELVO_INN_WRONG_HOST_NAME"); }

InnLogin inn_login() {
  return {inn_env_value("KELVO_INN_USER"), inn_env_value("KELVO_INN_PASSWORD")};
}

void inn_add_group(const std::string& name, char flag) {
  run_server_script({"group", inn_server_dir(), name, std::string(1, flag)});
}

std::string inn_unique_token() {
  static int counter = 0;
  // The process id separates tests running at the same time, the clock part separates runs that
  // reuse an id, and the counter separates calls within one process.
  auto now = std::chrono::system_clock::now().time_since_epoch().count();
  return std::to_string(getpid()) + "x" + std::to_string(now % 1000000007) + "x" +
         std::to_string(++counter);
}

std::string inn_new_group(const std::string& prefix) {
  std::string group = prefix + "." + inn_unique_token();
  inn_add_group(group);
  return group;
}

void inn_load_articles(const std::string& group, int count, int size, int referred) {
  run_server_script({"load", inn_server_dir(), group, std::to_string(count), std::to_string(size),
                     std::to_string(referred)});
}

InnConnection::~InnConnection() {
  if (fd >= 0) close(fd);
}

// The source is left with -1, so its destructor closes nothing and the socket keeps a single
// owner. The buffered bytes move along because they can't be received again.
InnConnection::InnConnection(InnConnection&& other) noexcept
    : fd(std::exchange(other.fd, -1)),
      greeting(std::move(other.greeting)),
      unread(std::move(other.unread)) {}

InnConnection inn_connect() { return inn_connect(inn_server_port()); }

InnConnection inn_connect(uint16_t port) {
  InnConnection connection;
  // The connection object owns the socket from here on, so any later throw closes it.
  connection.fd = socket(AF_INET, SOCK_STREAM, 0);
  if (connection.fd < 0) throw std::runtime_error("socket failed");
  // Set before connecting, because on Linux the send timeout bounds connect as well.
  timeval timeout{kReplyTimeoutSeconds, 0};
  setsockopt(connection.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(connection.fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(connection.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error(std::string("connect to INN: ") + std::strerror(errno));
  // The server speaks first; left unread, the greeting would be taken for the reply to the first
  // command.
  connection.greeting = read_status(connection);
  return connection;
}

InnReply inn_command(InnConnection& connection, const std::string& command) {
  send_all(connection.fd, command + "\r\n");
  InnReply reply = read_status(connection);
  if (announces_block(reply.code, upper_verb(command))) reply.text = read_block(connection);
  return reply;
}

InnReply inn_post(InnConnection& connection, const std::string& article) {
  InnReply reply = inn_command(connection, "POST");
  // Only 340 invites the article. After any other code the server still expects commands and would
  // read the article's lines as such.
  if (reply.code != 340) return reply;
  send_all(connection.fd, wire_article(article));
  return read_status(connection);
}

InnReply inn_post(const std::string& article) {
  InnConnection connection = inn_connect();
  return inn_post(connection, article);
}

InnReply inn_article(const std::string& message_id) {
  InnConnection connection = inn_connect();
  return inn_command(connection, "ARTICLE " + message_id);
}

InnReply inn_article(const std::string& group, long number) {
  InnConnection connection = inn_connect();
  InnReply selected = inn_command(connection, "GROUP " + group);
  // Article numbers hold within the selected group, so the selection must succeed on this same
  // connection; otherwise its refusal is returned in place of an article.
  if (selected.code != 211) return selected;
  return inn_command(connection, "ARTICLE " + std::to_string(number));
}

std::vector<std::string> inn_group_articles(const std::string& group, long* last_number) {
  InnConnection connection = inn_connect();
  InnReply selected = inn_command(connection, "GROUP " + group);
  if (selected.code != 211) throw std::runtime_error("GROUP " + group + ": " + selected.line);
  long count = 0, first = 0, last = 0;
  std::sscanf(selected.line.c_str(), "211 %ld %ld %ld", &count, &first, &last);
  if (last_number != nullptr) *last_number = last;
  std::vector<std::string> articles;
  for (long number = first; count > 0 && number <= last; ++number) {
    InnReply article = inn_command(connection, "ARTICLE " + std::to_string(number));
    if (article.code == 220) articles.push_back(article.text);
  }
  return articles;
}

std::vector<std::string> inn_group_message_ids(const std::string& group) {
  InnConnection connection = inn_connect();
  InnReply selected = inn_command(connection, "GROUP " + group);
  if (selected.code != 211) throw std::runtime_error("GROUP " + group + ": " + selected.line);
  std::vector<std::string> ids;
  InnReply headers = inn_command(connection, "HDR Message-ID 1-");
  if (headers.code != 225) return ids;  // an empty group
  for (size_t at = 0; at < headers.text.size();) {
    size_t end = headers.text.find('\n', at);
    std::string line = headers.text.substr(at, end - at);
    at = end + 1;
    ids.push_back(line.substr(line.find(' ') + 1));
  }
  return ids;
}

}  // namespace testing_support
