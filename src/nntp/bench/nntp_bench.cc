// Figures for the news client against a running server (NEWSSERVER names
// it): POST through nntp_post against a bare client that writes each
// article in one block, and ARTICLE reads through socket_read_line.
//
//   nntp_bench post GROUP COUNT    posts COUNT articles of about 2 KB each
//   nntp_bench read GROUP          reads every article of GROUP
#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nntp/news_host.h"
#include "nntp/nntp.h"
#include "nntp/socket.h"

namespace {

// The steady clock doesn't jump when the system time is set, so a difference is true elapsed time.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string sample_article(const char* group, const char* who, int number) {
  std::string text = std::string("Newsgroups: ") + group + "\nFrom: bench@example.org\nSubject: " +
                     who + " " + std::to_string(number) + "\n\n";
  // Every fifth line begins with a dot, which NNTP wants doubled on the wire, so both clients have
  // such lines to handle. The 30 lines come to 30 * 65 + 6 = 1956 bytes.
  for (int line = 0; line < 30; ++line)
    text += (line % 5 == 0 ? "." : "") + std::string(64, static_cast<char>('a' + line % 26)) + "\n";
  return text;
}

// The bare client: POST, its reply, the whole article in one write, its reply.
bool bare_post(NewsConnection& server, const std::string& text) {
  char reply[kResponseSize];
  // The article may go out only after a 3xx reply to POST; on any other the server isn't waiting
  // for one.
  if (socket_send_line(server, "POST") != 0 ||
      socket_read_reply(server, reply, sizeof reply) != 0 || reply[0] != '3')
    return false;
  std::string wire;
  size_t at = 0;
  // Needs text that ends in LF, as sample_article's does: after a last line without one, find
  // gives npos and `at` wraps to 0.
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    nntp_append_wire_line(wire, text.data() + at, end - at);
    at = end + 1;
  }
  wire += ".\r\n";
  return socket_send(server, wire.data(), wire.size()) == 0 &&
         socket_read_reply(server, reply, sizeof reply) == 0 && reply[0] == '2';
}

int bench_post(const char* group, int count) {
  std::unique_ptr<NewsConnection> server =
      nntp_connect(news_server_setting({}, kDefaultTimeoutSeconds), RunOptions{}).server;
  if (!server) return 1;
  auto start = std::chrono::steady_clock::now();
  int accepted = 0;
  // Building the article is inside the timed span here and in the bare loop, so it weighs on both
  // figures alike. Both loops also share one connection.
  for (int i = 0; i < count; ++i) {
    std::string text = sample_article(group, "nntp_post", i);
    accepted += nntp_post(*server, text.c_str(), text.size()) == PostOutcome::kAccepted;
  }
  double ours = seconds_since(start);
  start = std::chrono::steady_clock::now();
  int bare_accepted = 0;
  for (int i = 0; i < count; ++i) bare_accepted += bare_post(*server, sample_article(group, "bare", i));
  double bare = seconds_since(start);
  nntp_quit(*server);
  std::printf("nntp_post: %d of %d accepted in %.3f s (%.0f/s)\n", accepted, count, ours, count / ours);
  std::printf("bare client: %d of %d accepted in %.3f s (%.0f/s)\n", bare_accepted, count, bare,
              count / bare);
  // Both runs post `count` articles, so the ratio of the rates is the inverse ratio of the times:
  // 2 s against a bare 4 s prints 2.00, and above 1 nntp_post is the faster.
  std::printf("nntp_post rate / bare rate: %.2f\n", bare / ours);
  return 0;
}

int bench_read(const char* group) {
  std::unique_ptr<NewsConnection> server =
      nntp_connect(news_server_setting({}, kDefaultTimeoutSeconds), RunOptions{}).server;
  if (!server) return 1;
  int32_t first = 0, last = 0;
  if (nntp_group(*server, group, &first, &last) != GroupOutcome::kSelected) return 1;
  char line[kResponseSize];
  auto start = std::chrono::steady_clock::now();
  long articles = 0, bytes = 0;
  // Each request waits for the article before it, so the figure includes a round trip per article.
  for (int32_t n = first; n <= last; ++n) {
    if (nntp_request_articles(*server, std::span(&n, 1)) != 0) return 1;
    if (socket_read_reply(*server, line, sizeof line) != 0) return 1;
    // A number in the range may have no article; such a reply has no text after it to read.
    if (line[0] != '2') continue;
    ++articles;
    for (;;) {
      LineRead piece = socket_read_line(*server, line, sizeof line);
      // A dot ends the article only as a whole line; as one piece of a longer line it is text. A
      // failed read ends the article too.
      if (!piece.received || (piece.begins_line && piece.ends_line && std::strcmp(line, ".") == 0))
        break;
      // The 2 stands for the line's CR LF, added once per line however many pieces it came in.
      bytes += static_cast<long>(piece.length) + (piece.ends_line ? 2 : 0);
    }
  }
  double taken = seconds_since(start);
  nntp_quit(*server);
  std::printf("read %ld articles (%ld bytes) one command at a time in %.3f s (%.0f/s)\n", articles,
              bytes, taken, articles / taken);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "post") == 0) return bench_post(argv[2], std::atoi(argv[3]));
  if (argc == 3 && std::strcmp(argv[1], "read") == 0) return bench_read(argv[2]);
  std::fprintf(stderr, "usage: nntp_bench post GROUP COUNT | nntp_bench read GROUP\n");
  return 2;
}
