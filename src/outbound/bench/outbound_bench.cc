// Speed and memory of the outbound job against the private INN instance,
// run by hand (not by ctest).
//
//   outbound_bench scan [count]   a Squish base and a *.MSG directory of
//       count messages (default 100000) and of a tenth as many, 10 of them
//       unsent: `kelvo -o` posts the 10, then a second run posts nothing.
//       Prints the time per 1,000 messages and the peak memory of kelvo.
//   outbound_bench post [count [rounds]]   count unsent messages of about
//       2 KB (default 1000): articles per second of `kelvo -o` next to a
//       bare client that posts the same articles on one connection with one
//       write per article, in each of `rounds` rounds (default 5), and a
//       check that kelvo's bytes on the wire are exactly those of the POST
//       transaction. Kelvo posts over one connection here, as the bare
//       client does.
//   outbound_bench spread [delays]   50 unsent messages over 10 areas, at
//       each one-way delay in milliseconds of the list (default "50"),
//       through a relay that holds both directions back: `kelvo -o` with
//       its default postconnections beside a bare client that posts the
//       same articles over 4 connections at once, and their ratio beside
//       its target.
//
// The INN instance: $KELVO_INN_DIR when it names a running one, else one
// started for the run with scripts/inn-test-server.sh and stopped after.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "msgbase/area.h"
#include "identity/testing/identity_test_support.h"
#include "outbound/article.h"
#include "outbound/export_buffers.h"
#include "outbound/testing/outbound_test_support.h"
#include "settings/run_options.h"
#include "support/inn_server.h"
#include "support/relay.h"
#include "support/test_support.h"

namespace {

using namespace identity_testing;
using namespace outbound_testing;
using Clock = std::chrono::steady_clock;

constexpr const char* kGroup = "kelvo.bench";
constexpr const char* kDomain = "bench.kelvo.invalid";
constexpr int kUnsentInScan = 10;

// The instance this run started, stopped again when the run fails.
std::string started_server_dir;

std::string script_path() { return std::string(KELVO_SOURCE_DIR) + "/scripts/inn-test-server.sh"; }

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "outbound_bench: %s\n", what.c_str());
  if (!started_server_dir.empty()) {
    testing_support::run_program({script_path(), "stop", started_server_dir}, "/");
  }
  std::exit(1);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- the news server ---------------------------------------------------------

struct NewsServer {
  std::string dir;
  uint16_t port = 0;
  bool started_here = false;
};

NewsServer news_server_start(const std::string& scratch) {
  NewsServer server;
  const char* given = std::getenv("KELVO_INN_DIR");
  if (given != nullptr && *given != '\0') {
    server.dir = given;
  } else {
    server.dir = scratch + "/inn";
    auto result = testing_support::run_program({script_path(), "start", server.dir}, scratch);
    if (result.exit_status != 0) fail("cannot start INN: " + result.err);
    server.started_here = true;
    started_server_dir = server.dir;
    setenv("KELVO_INN_DIR", server.dir.c_str(), 1);
  }
  server.port = testing_support::inn_server_port();
  return server;
}

void news_server_stop(const NewsServer& server) {
  if (server.started_here) testing_support::run_program({script_path(), "stop", server.dir}, "/");
}

// ---- a home for one kelvo run ---------------------------------------------

struct KelvoHome {
  std::string dir;
  std::string area;  // as kelvo.cfg names it
};

// kelvo.cfg and newsrc for the groups and their areas, in that order.
void write_home(const std::string& dir, uint16_t port,
                const std::vector<std::pair<std::string, std::string>>& group_areas,
                const std::string& settings = "") {
  std::filesystem::create_directories(dir);
  std::string config = "from " + std::string(kGatewayAddress) + "\ndomain " + kDomain +
                       "\nnewsserver 127.0.0.1:" + std::to_string(port) + "\n" + settings;
  std::string newsrc;
  for (const auto& [group, area] : group_areas) {
    config += group + " " + area + "\n";
    newsrc += group + ": \n";
  }
  testing_support::write_file(dir + "/kelvo.cfg", config);
  testing_support::write_file(dir + "/newsrc", newsrc);
}

// One connection, as the bare client of the post rounds has.
KelvoHome make_home(const std::string& dir, const std::string& area, uint16_t port) {
  write_home(dir, port, {{kGroup, area}}, "postconnections 1\n");
  return {dir, area};
}

struct ChildRun {
  double seconds;
  double cpu_seconds;  // user and system
  long peak_kb;
  int exit_status;
  std::string out;
};

// Runs `kelvo -o` in the home, timing it and taking its peak memory. Its
// standard output goes to a file, as in a batch job, and is kept.
ChildRun run_kelvo(const KelvoHome& home) {
  std::string out_path = home.dir + "/kelvo.out";
  std::fflush(stdout);  // or the child would write our buffer once more
  Clock::time_point start = Clock::now();
  pid_t child = fork();
  if (child < 0) fail("fork failed");
  if (child == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (chdir(home.dir.c_str()) != 0 || out < 0 || dup2(out, 1) < 0) _exit(127);
    close(out);
    setenv("MAILGATE", home.dir.c_str(), 1);
    execl(KELVO_BINARY, "kelvo", "-o", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  double seconds = seconds_since(start);
  double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  ChildRun run{seconds, cpu, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1,
               testing_support::read_file(out_path)};
  if (run.exit_status != 0) fail("kelvo -o ended with status " + std::to_string(run.exit_status));
  return run;
}

// What the run posted, as its summary line says ("Summary: outbound 1
// group, 10 messages posted, 0 refused, 0.2 s"); -1 when it says nothing.
// The count on the group's line shows only on a terminal.
int posted_count(const std::string& out) {
  size_t summary = out.rfind("Summary:");
  size_t noun = summary == std::string::npos ? summary : out.find(" message", summary);
  if (noun == std::string::npos) return -1;
  size_t digits = out.find_last_not_of("0123456789", noun - 1) + 1;
  return digits == noun ? -1 : std::atoi(out.c_str() + digits);
}

// ---- message texts ----------------------------------------------------------

// A message as a sysop's editor leaves it: lines ended by CR, a tear line,
// an origin line and SEEN-BY lines, about `size` bytes in all.
std::string message_text(uint32_t number, size_t size) {
  static const char kWords[] = "the quick brown fox jumps over the lazy dog, and runs on ";
  std::string text = "Hello all,\r\r";
  while (text.size() + 120 < size) {
    std::string line = std::to_string(number++) + " ";
    while (line.size() < 66) line += kWords;
    line.resize(66);
    text += line + "\r";
  }
  return text + "--- GoldED+/LNX 1.1.5\r * Origin: Benchmark point (2:250/10.1)\rSEEN-BY: 250/10 20\r";
}

// ---- scan -----------------------------------------------------------------------

void fill_scan_area(const std::string& area, uint32_t count) {
  std::vector<EditorMessage> messages;
  uint32_t unsent_every = count / kUnsentInScan;
  messages.reserve(count);
  for (uint32_t n = 1; n <= count; ++n) {
    bool unsent = n % unsent_every == unsent_every / 2;
    messages.push_back(EditorMessage{unsent ? MSGLOCAL : MSGLOCAL | MSGSENT, "Bench User",
                                     "scan " + std::to_string(n), message_text(n, 1500)});
  }
  store_messages(area, messages);
}

void scan_bench(uint32_t large, const std::string& scratch, const NewsServer& news) {
  std::printf("%-8s %9s %12s %12s %14s %14s %10s\n", "area", "messages", "posted", "run 1 s",
              "run 2 (scan) s", "scan ms/1000", "peak MB");
  std::map<std::string, double> per_thousand;
  for (const char* kind : {"squish", "msg"}) {
    for (uint32_t count : {large / 10, large}) {
      std::string dir = scratch + "/" + kind + std::to_string(count);
      std::string area = std::string(kind) == "squish" ? "$" + dir + "/area" : dir + "/area";
      KelvoHome home = make_home(dir, area, news.port);
      Clock::time_point filling = Clock::now();
      fill_scan_area(area, count);
      double fill_seconds = seconds_since(filling);
      ChildRun first = run_kelvo(home);
      ChildRun second = run_kelvo(home);
      double ms_per_thousand = second.seconds * 1000.0 / (count / 1000.0);
      per_thousand[std::string(kind) + std::to_string(count)] = second.seconds;
      std::printf("%-8s %9u %12d %12.3f %14.3f %14.2f %10.1f   (filled in %.1f s)\n", kind, count,
                  posted_count(first.out), first.seconds, second.seconds, ms_per_thousand,
                  std::max(first.peak_kb, second.peak_kb) / 1024.0, fill_seconds);
      if (posted_count(first.out) != kUnsentInScan || posted_count(second.out) != 0) {
        fail("expected 10 posts in the first run and none in the second");
      }
      std::filesystem::remove_all(dir);
    }
    double ratio = per_thousand[std::string(kind) + std::to_string(large)] /
                   per_thousand[std::string(kind) + std::to_string(large / 10)];
    std::printf("%-8s %u messages took %.2f times as long as %u (flat cost: at most 11)\n", kind,
                large, ratio, large / 10);
  }
}

// ---- post ---------------------------------------------------------------------

// A client with nothing but the exchange: POST, wait for 340, the whole
// article in one write, wait for 240.
struct BareClient {
  int fd = -1;
  std::string pending;
};

std::string bare_read_line(BareClient& client) {
  for (;;) {
    size_t end = client.pending.find("\r\n");
    if (end != std::string::npos) {
      std::string line = client.pending.substr(0, end);
      client.pending.erase(0, end + 2);
      return line;
    }
    char chunk[4096];
    ssize_t n = recv(client.fd, chunk, sizeof chunk, 0);
    if (n <= 0) fail("bare client: connection ended");
    client.pending.append(chunk, static_cast<size_t>(n));
  }
}

void bare_write(BareClient& client, const std::string& bytes) {
  if (send(client.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    fail("bare client: short write");
  }
}

int connect_loopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fail("cannot connect to 127.0.0.1:" + std::to_string(port));
  }
  return fd;
}

double thread_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct BareRun {
  double seconds;
  double cpu_seconds;
};

BareRun bare_post(uint16_t port, const std::vector<std::string>& wire_articles) {
  double cpu_start = thread_cpu_seconds();
  Clock::time_point start = Clock::now();
  BareClient client{connect_loopback(port), {}};
  if (bare_read_line(client).rfind("200", 0) != 0) fail("bare client: no 200 greeting");
  for (const std::string& wire : wire_articles) {
    bare_write(client, "POST\r\n");
    std::string reply = bare_read_line(client);
    if (reply.rfind("340", 0) != 0) fail("bare client: POST answered " + reply);
    bare_write(client, wire);
    reply = bare_read_line(client);
    if (reply.rfind("240", 0) != 0) fail("bare client: article answered " + reply);
  }
  bare_write(client, "QUIT\r\n");
  close(client.fd);
  return {seconds_since(start), thread_cpu_seconds() - cpu_start};
}

struct MessageSource {
  std::string from;
  std::string subject;
  std::string text;
};

std::vector<MessageSource> post_messages(int count) {
  std::vector<MessageSource> messages;
  for (int n = 1; n <= count; ++n) {
    messages.push_back({"Bench Poster " + std::to_string(n % 7), "Posting benchmark " + std::to_string(n),
                        message_text(static_cast<uint32_t>(n) * 100, 2000)});
  }
  return messages;
}

void fill_post_area(const std::string& area, const std::vector<MessageSource>& messages) {
  std::vector<EditorMessage> stored;
  for (const MessageSource& m : messages) stored.push_back({MSGLOCAL, m.from, m.subject, m.text});
  store_messages(area, stored);
}

// The settings of the benchmark's kelvo.cfg that the articles show.
GatewaySettings bench_gateway() {
  GatewaySettings gateway;
  gateway.domain = kDomain;
  return gateway;
}

// The article kelvo composes for a message with the given stamp.
std::string composed_article(const MessageSource& message, const ArticleStamp& stamp) {
  XMSG header{};
  std::memcpy(header.from, message.from.data(), std::min(message.from.size(), sizeof header.from - 1));
  std::memcpy(header.subj, message.subject.data(),
              std::min(message.subject.size(), sizeof header.subj - 1));
  GrowBuffer article{kExportBufferStep};
  buffer_reserve(article, kExportBufferStep);
  std::string text = message.text + '\0';  // stored with its zero byte, which the length counts
  std::string held = text + '\0';
  ComposedArticle composed = compose_article(article, kGroup, header, held.data(),
                                             static_cast<int32_t>(text.size()), stamp,
                                             bench_gateway(), 'n', kDefaultAreaCharset);
  return std::string(article.data.get(), composed.length);
}

// Relays one client's connections to the server and keeps what each sent.
struct RecordingRelay {
  int listen_fd = -1;
  uint16_t port = 0;
  uint16_t upstream = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::vector<std::string> sent;  // per connection, client to server
};

void relay_connection(int client, uint16_t upstream, std::string* sent) {
  int server = connect_loopback(upstream);
  // Passed on at once, or a small segment would wait for an acknowledgement.
  int on = 1;
  setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
  char chunk[65536];
  for (;;) {
    if (poll(ends, 2, 10000) <= 0) break;
    if (ends[0].revents & (POLLIN | POLLHUP)) {
      ssize_t n = recv(client, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      sent->append(chunk, static_cast<size_t>(n));
      send(server, chunk, static_cast<size_t>(n), MSG_NOSIGNAL);
    }
    if (ends[1].revents & (POLLIN | POLLHUP)) {
      ssize_t n = recv(server, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      send(client, chunk, static_cast<size_t>(n), MSG_NOSIGNAL);
    }
  }
  close(server);
  close(client);
}

void relay_start(RecordingRelay& relay, uint16_t upstream, size_t connections) {
  relay.upstream = upstream;
  relay.sent.resize(connections);
  relay.listen_fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(relay.listen_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(relay.listen_fd, 8) != 0 ||
      getsockname(relay.listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fail("relay cannot listen");
  }
  relay.port = ntohs(address.sin_port);
  relay.acceptor = std::thread([&relay, connections] {
    std::vector<std::thread> relays;
    size_t taken = 0;
    while (!relay.stopping) {
      pollfd entry{relay.listen_fd, POLLIN, 0};
      if (poll(&entry, 1, 20) != 1) continue;
      int client = accept(relay.listen_fd, nullptr, nullptr);
      if (client < 0) continue;
      if (taken >= connections) {
        close(client);
        continue;
      }
      relays.emplace_back(relay_connection, client, relay.upstream, &relay.sent[taken++]);
    }
    for (std::thread& t : relays) t.join();
  });
}

void relay_finish(RecordingRelay& relay) {
  relay.stopping = true;
  relay.acceptor.join();
  close(relay.listen_fd);
}

// The seconds since 1970 of a Date line's value ("Wed, 01 Jan 1997 12:00:00 GMT").
std::time_t parse_article_date(const std::string& value) {
  std::tm t{};
  if (strptime(value.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &t) == nullptr) return -1;
  return timegm(&t);
}

// The value of the header line `key` (with its CR LF and name) at or after `from`.
std::string wire_header(const std::string& sent, const std::string& key, size_t from) {
  size_t at = sent.find(key, from);
  if (at == std::string::npos) return "";
  size_t start = at + key.size();
  return sent.substr(start, sent.find("\r\n", start) - start);
}

// Every article kelvo sent must be byte for byte the POST transaction of the
// article composed from its message, under the Message-ID derived from the
// message and with the time its Date line shows.
std::string check_wire(const std::string& sent, const std::vector<MessageSource>& messages,
                       const std::string& area) {
  const std::string key = "\r\nMessage-ID: ";
  std::vector<StoredMessage> stored = read_area(area);
  std::string expected;
  size_t index = 0;
  for (size_t at = sent.find(key); at != std::string::npos; at = sent.find(key, at + 1), ++index) {
    if (index >= messages.size() || index >= stored.size()) return "more articles than messages";
    std::string id = derived_message_id(stored[index], kDefaultFtnDomain);
    if (wire_header(sent, key, at) != id) return "a Message-ID not derived from its message";
    std::time_t now = parse_article_date(wire_header(sent, "\r\nDate: ", at));
    expected += "POST\r\n" + article_wire_form(composed_article(messages[index], {id, now}));
  }
  if (index != messages.size()) return "found " + std::to_string(index) + " articles";
  expected += "QUIT\r\n";
  return sent == expected ? "exact" : "DIFFERENT (" + std::to_string(sent.size()) + " bytes sent, " +
                                          std::to_string(expected.size()) + " expected)";
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The bare client's articles are kelvo's own, under Message-IDs of their own.
std::vector<std::string> bare_articles(const std::vector<MessageSource>& messages, int round) {
  std::vector<std::string> wire;
  std::time_t now = std::time(nullptr);
  std::string run = std::to_string(now) + "." + std::to_string(getpid()) + "." + std::to_string(round);
  int serial = 0;
  for (const MessageSource& m : messages) {
    std::string id = "<bare." + run + "." + std::to_string(++serial) + "@" + kDomain + ">";
    wire.push_back(article_wire_form(composed_article(m, {id, now})));
  }
  return wire;
}

void post_bench(int count, int rounds, const std::string& scratch, const NewsServer& news) {
  std::vector<MessageSource> messages = post_messages(count);
  std::printf("%-6s %-30s %10s %12s %10s\n", "round", "client", "seconds", "articles/s", "cpu s");
  std::vector<double> ratios, kelvo_rates, bare_rates, idle_seconds;
  size_t wire_bytes = 0;
  for (int round = 1; round <= rounds; ++round) {
    std::string dir = scratch + "/post" + std::to_string(round);
    KelvoHome home = make_home(dir, "$" + dir + "/area", news.port);
    fill_post_area(home.area, messages);
    std::vector<std::string> wire = bare_articles(messages, round);
    for (const std::string& article : wire) wire_bytes += article.size();

    // Which of the two goes first alternates, so that a server that slows
    // down as its spool grows favours neither.
    BareRun bare_run{};
    ChildRun run{};
    if (round % 2 == 1) bare_run = bare_post(news.port, wire);
    run = run_kelvo(home);
    if (round % 2 == 0) bare_run = bare_post(news.port, wire);
    double bare = bare_run.seconds;
    if (posted_count(run.out) != count) fail("kelvo posted " + std::to_string(posted_count(run.out)));
    ChildRun idle = run_kelvo(home);
    idle_seconds.push_back(idle.seconds);

    bare_rates.push_back(count / bare);
    kelvo_rates.push_back(count / run.seconds);
    ratios.push_back(bare / run.seconds);
    std::printf("%-6d %-30s %10.3f %12.1f %10.3f\n", round, "bare client (one write)", bare,
                count / bare, bare_run.cpu_seconds);
    std::printf("%-6d %-30s %10.3f %12.1f %10.3f\n", round, "kelvo -o (the whole job)", run.seconds,
                count / run.seconds, run.cpu_seconds);
    std::filesystem::remove_all(dir);
  }
  std::printf("median: kelvo %.1f articles/s, bare client %.1f articles/s; kelvo's rate in the "
              "same round: median %.1f %% of the bare client's\n",
              median(kelvo_rates), median(bare_rates), 100.0 * median(ratios));
  std::printf("a kelvo -o run with nothing to post (start, job connection, scan): median %.3f s\n",
              median(idle_seconds));
  std::printf("average article on the wire: %zu bytes\n", wire_bytes / (rounds * messages.size()));

  // A further run through a relay that keeps what kelvo sent.
  std::string dir = scratch + "/wire";
  RecordingRelay relay;
  relay_start(relay, news.port, 2);
  KelvoHome home = make_home(dir, "$" + dir + "/area", relay.port);
  fill_post_area(home.area, messages);
  run_kelvo(home);
  relay_finish(relay);
  std::printf("bytes kelvo sent: job connection %s; posting connection %s\n",
              relay.sent[0] == "QUIT\r\n" ? "QUIT alone" : ("[" + relay.sent[0] + "]").c_str(),
              check_wire(relay.sent[1], messages, home.area).c_str());
}

// ---- posts spread over areas, at a distance ------------------------------

constexpr int kSpreadAreas = 10;
constexpr int kSpreadPosts = 50;
constexpr int kBareConnections = 4;

// The bare client over kBareConnections connections at once, the articles
// dealt out in turn; the time until the last one is done.
double bare_post_spread(uint16_t port, const std::vector<std::string>& wire) {
  std::vector<std::vector<std::string>> shares(kBareConnections);
  for (size_t k = 0; k < wire.size(); ++k) shares[k % kBareConnections].push_back(wire[k]);
  Clock::time_point start = Clock::now();
  std::vector<std::thread> posters;
  for (const std::vector<std::string>& share : shares)
    posters.emplace_back([port, &share] { bare_post(port, share); });
  for (std::thread& poster : posters) poster.join();
  return seconds_since(start);
}

std::string spread_target(int delay_ms) { return delay_ms == 50 ? "(target <= 1.3)" : ""; }

void spread_at_delay(int delay_ms, int rounds, const std::vector<std::string>& groups,
                     const std::string& scratch, const NewsServer& news) {
  testing_support::Relay relay(
      news.port, testing_support::RelaySettings{.one_way_delay = std::chrono::milliseconds(delay_ms)});
  std::vector<MessageSource> messages = post_messages(kSpreadPosts);
  std::vector<double> kelvo_seconds, bare_seconds;
  std::printf("\none-way delay %d ms: %d posts over %d areas\n", delay_ms, kSpreadPosts, kSpreadAreas);
  for (int round = 1; round <= rounds; ++round) {
    std::string dir = scratch + "/spread" + std::to_string(round);
    std::vector<std::pair<std::string, std::string>> group_areas;
    for (int k = 0; k < kSpreadAreas; ++k) {
      std::string area = "$" + dir + "/area" + std::to_string(k);
      std::filesystem::create_directories(dir);
      std::vector<MessageSource> share(messages.begin() + k * (kSpreadPosts / kSpreadAreas),
                                       messages.begin() + (k + 1) * (kSpreadPosts / kSpreadAreas));
      fill_post_area(area, share);
      group_areas.emplace_back(groups[static_cast<size_t>(k)], area);
    }
    write_home(dir, relay.port, group_areas);
    ChildRun run = run_kelvo(KelvoHome{dir, group_areas[0].second});
    if (posted_count(run.out) != kSpreadPosts)
      fail("kelvo posted " + std::to_string(posted_count(run.out)));
    double bare = bare_post_spread(relay.port, bare_articles(messages, 1000 * delay_ms + round));
    kelvo_seconds.push_back(run.seconds);
    bare_seconds.push_back(bare);
    std::printf("round %d: bare client over %d connections %7.3f s   kelvo -o %7.3f s\n", round,
                kBareConnections, bare, run.seconds);
    std::fflush(stdout);
    std::filesystem::remove_all(dir);
  }
  double kelvo = median(kelvo_seconds), bare = median(bare_seconds);
  std::printf("median:  bare client %.3f s   kelvo -o %.3f s  %5.2f x the bare client %s\n", bare,
              kelvo, kelvo / bare, spread_target(delay_ms).c_str());
}

void spread_bench(const std::vector<int>& delays, int rounds, const std::string& scratch,
                  const NewsServer& news) {
  std::vector<std::string> groups;
  for (int k = 0; k < kSpreadAreas; ++k) groups.push_back(testing_support::inn_new_group("kelvo.spread"));
  for (int delay_ms : delays) spread_at_delay(delay_ms, rounds, groups, scratch, news);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "scan" && mode != "post" && mode != "spread") {
    std::fprintf(stderr, "usage: outbound_bench scan [count] | post [count] | spread [delays]\n");
    return 2;
  }
  std::vector<int> delays;
  if (mode == "spread") {
    std::istringstream words(argc > 2 ? argv[2] : "50");
    for (int delay; words >> delay;) delays.push_back(delay);
  }
  long count = mode == "spread" ? 100 : argc > 2 ? std::atol(argv[2]) : (mode == "scan" ? 100000 : 1000);
  int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  if (count < 100) fail("count must be at least 100");
  testing_support::TempDir scratch;
  chmod(scratch.path.c_str(), 0755);  // the news user works in the instance below it
  NewsServer news = news_server_start(scratch.path);
  std::printf("INN on 127.0.0.1:%u (%s)\n", news.port, news.dir.c_str());
  if (mode == "scan") {
    scan_bench(static_cast<uint32_t>(count), scratch.path, news);
  } else if (mode == "spread") {
    spread_bench(delays, std::max(rounds, 1), scratch.path, news);
  } else {
    post_bench(static_cast<int>(count), std::max(rounds, 1), scratch.path, news);
  }
  news_server_stop(news);
  return 0;
}
