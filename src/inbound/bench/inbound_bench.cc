// Import speed of `kelvo -i` against a private INN instance, beside the
// least a careful one-at-a-time reader needs on the same server in the same
// run: GROUP, then ARTICLE n for every article, each reply read to its end
// mark and discarded, with TCP_QUICKACK set again before every receive.
// Also the peak memory of kelvo -i for groups of different sizes.
//
//   inbound_bench [COUNT [SIZE]]      default 10000 articles of 2000 bytes
//
// With KELVO_BENCH_PREFILL=N the area already holds N messages (each with
// a MSGID and the Message-ID of an article, as imports leave them) and its
// thread index, and every article names one of them in References, every
// second one also the article before it: each import looks up its
// precursor. A cold round, whose index is first built from the N messages,
// is shown once beside them.
//
// With KELVO_BENCH_TLS=1 each round also imports over TLS (the instance's
// NNTPS reader, verified against its CA) and, for a like-for-like figure,
// in plain from its plain reader daemon, which is the same nnrpd without
// TLS; the ratio of the two is the cost of TLS. It shows the highest
// peak memory of the imports over TLS too.
//
// With KELVO_BENCH_DELAYS, a list of one-way delays in milliseconds such
// as "0 20 50", it measures the import at a distance instead: for each
// delay, through one relay that holds each direction back by that time
// (tests/support/relay.h), interleaved rounds of the careful client (at a
// delay only its first 200 articles: each costs one round trip, so they
// give its rate), of a client that keeps 200 ARTICLE commands in flight
// and writes nothing (GROUP, then a new command for every reply read to
// its end mark), and of kelvo -i into Squish at its default window and
// with "window 200" in kelvo.cfg (at 0 ms also into *.MSG). The medians:
// seconds of each, kelvo's time over the 200-in-flight client's, kelvo's
// rate over the careful client's, and CPU per article (kelvo's user and
// system time over that of the careful client's reading thread), each
// beside the target it is held to. The word "direct" in the list runs the
// same straight to the server. Where *.MSG is imported, each round also
// times a bare writer of as many files of the same size (written whole
// under no name and linked, one after the other, into a fresh directory on
// the same disk): the least any *.MSG import costs there, whatever its
// server. First it shows the peak memory of kelvo -i
// for a tenth of COUNT, COUNT and five times COUNT articles, at windows 1,
// 50 and 200.
//
//   KELVO_BENCH_DELAYS="0 20 50" inbound_bench [COUNT [SIZE]]
//
// With KELVO_BENCH_GROUPS=N (and the delays of KELVO_BENCH_DELAYS, "0 50"
// when it is not set) it measures a subscription list instead: N groups
// (default 500) that all hold one article newsrc records as read, a tenth
// of them with 1 to 5 new articles of SIZE bytes beside. kelvo -i, each
// group into its own Squish area, is compared with an ideal pipelining
// client: every GROUP in one send, then GROUP and the new ARTICLEs of the
// changed groups in one more, each answer read in order and dropped.
//
//   KELVO_BENCH_GROUPS=500 KELVO_BENCH_DELAYS="0 50" inbound_bench
//
// Uses the instance in KELVO_INN_DIR when that is set; otherwise starts one
// of its own in the build tree and stops it at the end. Needs root.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "msgapi/msgapi.h"
#include "support/inn_server.h"
#include "support/relay.h"
#include "support/test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Rounds of each reader, taken in turn; the medians are compared, since
// other work on the machine slows single rounds.
constexpr int kRounds = 5;
using testing_support::write_file;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void run_script(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"/bin/bash", KELVO_INN_SCRIPT};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto result = testing_support::run_program(argv, "/");
  if (result.exit_status != 0)
    throw std::runtime_error("inn-test-server.sh " + arguments[0] + ": " + result.err);
}

// ---- the clients that write nothing -----------------------------------------

// A reader connection of the careful and the 200-in-flight client.
struct BareClient {
  int fd = -1;
  std::string pending;  // received, not yet looked at
  // TCP_QUICKACK set again before every receive, which spares a client
  // that waits for each reply the delayed acknowledgement; with replies
  // streaming in it only adds packets (a quarter of the time on loopback).
  bool quick_ack = true;
};

void receive_more(BareClient& client) {
  int on = 1;
  if (client.quick_ack) setsockopt(client.fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
  char chunk[65536];
  ssize_t n = recv(client.fd, chunk, sizeof chunk, 0);
  if (n <= 0) throw std::runtime_error("bare client: connection ended");
  client.pending.append(chunk, static_cast<size_t>(n));
}

// Takes everything up to and including `marker` from the received bytes.
std::string take_through(BareClient& client, const std::string& marker, size_t from = 0) {
  size_t at;
  while ((at = client.pending.find(marker, from)) == std::string::npos) {
    from = client.pending.size() >= marker.size() ? client.pending.size() - marker.size() + 1 : 0;
    receive_more(client);
  }
  std::string taken = client.pending.substr(0, at + marker.size());
  client.pending.erase(0, at + marker.size());
  return taken;
}

void send_text(BareClient& client, const std::string& text) {
  if (send(client.fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("bare client: send failed");
}

void send_command(BareClient& client, const std::string& command) {
  send_text(client, command + "\r\n");
}

BareClient bare_connect(uint16_t port) {
  BareClient client;
  client.fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("bare client: cannot connect");
  int on = 1;
  setsockopt(client.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  take_through(client, "\r\n");
  return client;
}

// Selects the group and returns its first article number, checking that
// it holds `count` articles.
int select_group(BareClient& client, const std::string& group, int count) {
  send_command(client, "GROUP " + group);
  std::string reply = take_through(client, "\r\n");
  int first = 0, last = 0;
  if (std::sscanf(reply.c_str(), "211 %*d %d %d", &first, &last) != 2 || last - first + 1 != count)
    throw std::runtime_error("bare client: GROUP gave " + reply);
  return first;
}

void bare_quit(BareClient& client) {
  send_command(client, "QUIT");
  close(client.fd);
}

double cpu_seconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The relay of the latency rounds runs in threads of this process, so
// only the reading thread's own time is the client's.
double thread_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return cpu_seconds(usage);
}

struct CarefulRun {
  double seconds = 0;      // from GROUP to the last article's end mark
  double cpu_seconds = 0;  // user and system time of the reading thread
  int articles = 0;        // read
};

// Reads the first `articles` of the group's `count` one at a time.
CarefulRun careful_read(uint16_t port, const std::string& group, int count, int articles) {
  BareClient client = bare_connect(port);
  auto start = Clock::now();
  double cpu_start = thread_cpu_seconds();
  int first = select_group(client, group, count);
  for (int n = first; n < first + articles; ++n) {
    send_command(client, "ARTICLE " + std::to_string(n));
    std::string status = take_through(client, "\r\n");
    if (!status.starts_with("220")) throw std::runtime_error("careful client: " + status);
    take_through(client, "\r\n.\r\n");  // the last line's CR LF, then the end mark
  }
  CarefulRun run{seconds_since(start), thread_cpu_seconds() - cpu_start, articles};
  bare_quit(client);
  return run;
}

// Seconds for reading every article of the group one at a time.
double careful_read(uint16_t port, const std::string& group, int count) {
  return careful_read(port, group, count, count).seconds;
}

// What the 200-in-flight client keeps asked for and not yet read.
constexpr int kInFlight = 200;

std::string article_commands(int from, int how_many) {
  std::string commands;
  for (int n = from; n < from + how_many; ++n) commands += "ARTICLE " + std::to_string(n) + "\r\n";
  return commands;
}

// Drops the whole replies at the front of the received bytes and returns
// how many there were; `scanned` is how far the search for the end mark of
// the first one has come, and is kept between calls.
int drop_whole_replies(BareClient& client, size_t& scanned) {
  static const std::string kEndMark = "\r\n.\r\n";
  int replies = 0;
  size_t start = 0;
  for (;;) {
    if (client.pending.size() - start >= 3 && client.pending.compare(start, 3, "220") != 0)
      throw std::runtime_error("200-in-flight client: " + client.pending.substr(start, 80));
    size_t end = client.pending.find(kEndMark, std::max(start, scanned));
    if (end == std::string::npos) break;
    start = end + kEndMark.size();
    scanned = 0;
    ++replies;
  }
  client.pending.erase(0, start);
  scanned = client.pending.size() >= kEndMark.size() ? client.pending.size() - kEndMark.size() + 1 : 0;
  return replies;
}

// Seconds for reading every article of the group with kInFlight ARTICLE
// commands on their way all the time: each batch of replies read is
// followed by as many new commands in one write.
double in_flight_read(uint16_t port, const std::string& group, int count) {
  BareClient client = bare_connect(port);
  client.quick_ack = false;
  auto start = Clock::now();
  int next = select_group(client, group, count);
  int end = next + count;
  int asked = std::min(kInFlight, count);
  send_text(client, article_commands(next, asked));
  next += asked;
  size_t scanned = 0;
  for (int read = 0; read < count;) {
    receive_more(client);
    int replies = drop_whole_replies(client, scanned);
    read += replies;
    asked = std::min(replies, end - next);
    if (asked > 0) send_text(client, article_commands(next, asked));
    next += asked;
  }
  double elapsed = seconds_since(start);
  bare_quit(client);
  return elapsed;
}

// ---- kelvo -i ----------------------------------------------------------------

struct KelvoRun {
  double seconds = 0;
  double cpu_seconds = 0;  // user and system time of the kelvo process
  long peak_kilobytes = 0;
  uint32_t messages = 0;
};

// The two kinds of area, each at a path of its own in the scratch folder.
enum class AreaKind { kSquish, kMsgDir };

std::string area_path(const std::string& scratch, AreaKind kind) {
  return kind == AreaKind::kSquish ? scratch + "/base" : scratch + "/msgs";
}

// Empties the scratch folder, or makes it a copy of `template_dir`.
void prepare_scratch(const std::string& scratch, const std::string& template_dir = "") {
  std::filesystem::remove_all(scratch);
  if (template_dir.empty()) {
    std::filesystem::create_directories(scratch);
    return;
  }
  std::filesystem::copy(template_dir, scratch, std::filesystem::copy_options::recursive);
}

uint32_t messages_in_area(const std::string& path, AreaKind kind) {
  MINF minf{1, 2, 0};
  MsgOpenApi(&minf);
  HAREA area = MsgOpenArea(path.c_str(), MSGAREA_NORMAL,
                           kind == AreaKind::kSquish ? MSGTYPE_SQUISH : MSGTYPE_SDM);
  uint32_t count = area ? MsgNumMsg(area) : 0;
  if (area) MsgCloseArea(area);
  MsgCloseApi();
  return count;
}

// kelvo -i with its home in `scratch`, checked to end with status 0.
KelvoRun run_kelvo_in(const std::string& scratch) {
  auto start = Clock::now();
  pid_t child = fork();
  if (child == 0) {
    if (chdir(scratch.c_str()) != 0) _exit(126);
    setenv("MAILGATE", scratch.c_str(), 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(KELVO_BINARY, KELVO_BINARY, "-i", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  KelvoRun run;
  run.seconds = seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("kelvo -i did not end with status 0");
  run.cpu_seconds = cpu_seconds(usage);
  run.peak_kilobytes = usage.ru_maxrss;
  return run;
}

// Imports the whole group into the area of the prepared scratch folder
// with the kelvo binary; `settings` are further lines of kelvo.cfg.
KelvoRun kelvo_import(uint16_t port, const std::string& group, const std::string& scratch,
                      const std::string& settings = "", AreaKind kind = AreaKind::kSquish) {
  std::string area = area_path(scratch, kind);
  write_file(scratch + "/kelvo.cfg", "from 2:250/10\nto All\nnewsserver 127.0.0.1:" +
                                         std::to_string(port) + "\n" + settings + group + " " +
                                         (kind == AreaKind::kSquish ? "$" : "") + area + "\n");
  write_file(scratch + "/newsrc", group + ": \n");
  KelvoRun run = run_kelvo_in(scratch);
  run.messages = messages_in_area(area, kind);
  return run;
}

const char* non_null(const char* text) { return text == nullptr ? "" : text; }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string unique_group(const std::string& what) {
  return "kelvo.bench." + what + std::to_string(getpid()) + "x" +
         std::to_string(std::chrono::system_clock::now().time_since_epoch().count() % 1000000007);
}

std::string loaded_group(const std::string& what, int count, int size, int referred = 0) {
  std::string group = unique_group(what);
  testing_support::inn_add_group(group);
  testing_support::inn_load_articles(group, count, size, referred);
  return group;
}

// The area the articles go into: empty, or a copy of a prefilled one.
struct AreaStart {
  std::string template_dir;  // "" for an empty area
  uint32_t messages = 0;     // that the area holds before the import
};

// kelvo -i from `port` into a fresh scratch folder, checked to have
// stored all `count` articles of the group.
KelvoRun checked_import(uint16_t port, const std::string& group, int count,
                        const std::string& scratch, const std::string& settings,
                        AreaKind kind = AreaKind::kSquish, const AreaStart& start = {}) {
  prepare_scratch(scratch, start.template_dir);
  KelvoRun done = kelvo_import(port, group, scratch, settings, kind);
  if (done.messages != start.messages + static_cast<uint32_t>(count))
    throw std::runtime_error("kelvo stored " + std::to_string(done.messages - start.messages) +
                             " messages");
  return done;
}

// Articles per second of kelvo -i from `port`, checked to have stored all.
double import_rate(uint16_t port, const std::string& group, int count, const std::string& scratch,
                   const std::string& settings, KelvoRun* run = nullptr,
                   const AreaStart& start = {}) {
  KelvoRun done = checked_import(port, group, count, scratch, settings, AreaKind::kSquish, start);
  if (run != nullptr) *run = done;
  return count / done.seconds;
}

// kelvo -i over TLS and from the same kind of reader in plain, for a round.
struct TlsRates {
  double plain = 0;
  double tls = 0;
  long tls_peak_kilobytes = 0;
};

TlsRates tls_rates(const std::string& group, int count, const std::string& scratch) {
  using testing_support::InnReader;
  TlsRates rates;
  rates.plain = import_rate(testing_support::inn_reader_port(InnReader::kNoTls), group, count,
                            scratch, "");
  KelvoRun tls;
  rates.tls = import_rate(testing_support::inn_reader_port(InnReader::kNntps), group, count, scratch,
                          "tls yes\ntlscafile " + testing_support::inn_ca_file() + "\n", &tls);
  rates.tls_peak_kilobytes = tls.peak_kilobytes;
  return rates;
}

// Writes `count` messages into the Squish base `base` as the import leaves
// them: MSGID, the article's Message-ID <rK@loader.kelvo.invalid>, a text.
void prefill_area(const std::string& base, uint32_t count) {
  MINF minf{1, 2, 0};
  MsgOpenApi(&minf);
  HAREA area = MsgOpenArea(base.c_str(), MSGAREA_CREATE, MSGTYPE_SQUISH);
  if (area == nullptr || MsgLock(area) != 0) throw std::runtime_error("cannot open " + base);
  std::string text(600, 'x');
  for (uint32_t k = 1; k <= count; ++k) {
    char control[128];
    int length = std::snprintf(control, sizeof control,
                               "\x01MSGID: 2:250/10 %08x"
                               "\x01RFC-Message-ID: <r%u@loader.kelvo.invalid>",
                               0x10000000u + k, k);
    XMSG header{};
    header.attr = MSGLOCAL | MSGSENT;
    std::snprintf(header.subj, sizeof header.subj, "Prefilled %u", k);
    header.date_written = DateStamp{static_cast<uint16_t>(0x5a21 + k % 28), 0};
    HMSG message = MsgOpenMsg(area, MOPEN_CREATE, 0);
    if (message == nullptr ||
        MsgWriteMsg(message, 0, &header, text.c_str(), static_cast<uint32_t>(text.size() + 1),
                    static_cast<uint32_t>(text.size() + 1), static_cast<uint32_t>(length),
                    control) != 0)
      throw std::runtime_error("cannot write into " + base);
    MsgCloseMsg(message);
  }
  MsgUnlock(area);
  MsgCloseArea(area);
  MsgCloseApi();
}

// The home of a run that finds an area of `count` messages with its thread
// index, made once in the scratch folder (where the area's path must be)
// and kept in `template_dir`: prefilled, then one threaded article
// imported, which makes kelvo build the index.
AreaStart prefilled_start(uint16_t port, uint32_t count, const std::string& scratch,
                          const std::string& template_dir) {
  prepare_scratch(scratch);
  prefill_area(scratch + "/base", count);
  std::string one = loaded_group("index", 1, 500, static_cast<int>(count));
  KelvoRun run = kelvo_import(port, one, scratch);
  if (run.messages != count + 1) throw std::runtime_error("the prefilled area lost messages");
  std::filesystem::remove_all(template_dir);
  std::filesystem::copy(scratch, template_dir, std::filesystem::copy_options::recursive);
  return AreaStart{template_dir, count + 1};
}

std::string thread_index_in(const std::string& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().starts_with("threads.")) return entry.path().string();
  throw std::runtime_error("no thread index in " + dir);
}

// One import into the prefilled area without its index file, which the
// run builds from every message first.
void show_cold_round(uint16_t port, const std::string& group, int count, const std::string& scratch,
                     const AreaStart& warm, double careful_rate) {
  std::string cold_dir = warm.template_dir + "-cold";
  std::filesystem::remove_all(cold_dir);
  std::filesystem::copy(warm.template_dir, cold_dir, std::filesystem::copy_options::recursive);
  std::printf("thread index of %u messages: %ju bytes\n", warm.messages,
              static_cast<uintmax_t>(std::filesystem::file_size(thread_index_in(cold_dir))));
  std::filesystem::remove(thread_index_in(cold_dir));
  AreaStart cold{cold_dir, warm.messages};
  double rate = import_rate(port, group, count, scratch, "", nullptr, cold);
  std::printf("without the index file: kelvo -i %7.0f articles/s  (%.1f %% of the careful client)\n",
              rate, 100 * rate / careful_rate);
  std::filesystem::remove_all(cold_dir);
}

void benchmark(int count, int size, bool over_tls, uint32_t prefill) {
  uint16_t port = testing_support::inn_server_port();
  std::string scratch = std::string(KELVO_BENCH_DIR) + "/scratch";
  AreaStart start;
  if (prefill > 0) {
    start = prefilled_start(port, prefill, scratch, std::string(KELVO_BENCH_DIR) + "/prefilled");
    std::printf("area prefilled with %u messages; every article refers to one of them\n", prefill);
  }
  std::string group = loaded_group("g", count, size, static_cast<int>(prefill));
  std::printf("group %s: %d articles of about %d bytes, INN on 127.0.0.1:%u\n", group.c_str(),
              count, size, port);
  std::vector<double> careful, kelvo, plain_reader, tls;
  long tls_peak_kilobytes = 0;
  KelvoRun last;
  for (int round = 0; round < kRounds; ++round) {
    careful.push_back(count / careful_read(port, group, count));
    kelvo.push_back(import_rate(port, group, count, scratch, "", &last, start));
    std::printf("round %d: careful client %7.0f articles/s   kelvo -i %7.0f articles/s  (%.1f %%)\n",
                round + 1, careful.back(), kelvo.back(), 100 * kelvo.back() / careful.back());
    if (!over_tls) continue;
    TlsRates rates = tls_rates(group, count, scratch);
    plain_reader.push_back(rates.plain);
    tls.push_back(rates.tls);
    tls_peak_kilobytes = std::max(tls_peak_kilobytes, rates.tls_peak_kilobytes);
    std::printf("         plain reader daemon %7.0f articles/s   over TLS %7.0f articles/s  (%.1f %%)\n",
                rates.plain, rates.tls, 100 * rates.tls / rates.plain);
  }
  double careful_rate = median(careful), kelvo_rate = median(kelvo);
  std::printf("median:  careful client %7.0f articles/s   kelvo -i %7.0f articles/s  (%.1f %%)\n",
              careful_rate, kelvo_rate, 100 * kelvo_rate / careful_rate);
  if (prefill > 0) show_cold_round(port, group, count, scratch, start, careful_rate);
  if (over_tls)
    std::printf("median:  plain reader daemon %7.0f articles/s   over TLS %7.0f articles/s  "
                "(TLS/plain %.3f)\n",
                median(plain_reader), median(tls), median(tls) / median(plain_reader));
  if (over_tls)
    std::printf("peak memory of kelvo -i over TLS: %d articles %ld KB (target: under 12288)\n",
                count, tls_peak_kilobytes);

  std::string small = loaded_group("small", count / 10, size);
  std::string large = loaded_group("large", count / 10, size * 10);
  prepare_scratch(scratch);
  long small_peak = kelvo_import(port, small, scratch).peak_kilobytes;
  prepare_scratch(scratch);
  long large_peak = kelvo_import(port, large, scratch).peak_kilobytes;
  std::printf("peak memory of kelvo -i: %d articles of %d bytes %ld KB, %d articles %ld KB, "
              "%d articles of %d bytes %ld KB\n",
              count / 10, size, small_peak, count, last.peak_kilobytes, count / 10, size * 10,
              large_peak);
  std::filesystem::remove_all(scratch);
}


// ---- at a distance -----------------------------------------------------------

// In the list of delays: straight to the server, without the relay, whose
// two more TCP hops cost a one-at-a-time client on loopback about as much
// as loopback itself does.
constexpr int kDirect = -1;

// How many articles the careful client reads at a delay: each costs one
// round trip, so a few hundred give its rate as well as all would.
constexpr int kCarefulAtDistance = 200;

// One way of running kelvo -i in the latency rounds.
struct ImportWay {
  const char* name;
  AreaKind kind;
  const char* settings;  // lines of kelvo.cfg
};

std::vector<ImportWay> import_ways(int delay_ms) {
  std::vector<ImportWay> ways = {{"Squish, default window", AreaKind::kSquish, ""},
                                 {"Squish, window 200", AreaKind::kSquish, "window 200\n"}};
  if (delay_ms <= 0)
    ways.insert(ways.end(), {{"*.MSG, default window", AreaKind::kMsgDir, ""},
                             {"*.MSG, window 200", AreaKind::kMsgDir, "window 200\n"}});
  return ways;
}

// The figures of every round at one delay; the kelvo ones by way.
struct DistanceRounds {
  std::vector<double> careful_rate;
  std::vector<double> careful_cpu;  // seconds per article
  std::vector<double> in_flight_seconds;
  std::vector<std::vector<double>> kelvo_seconds;
  std::vector<std::vector<double>> kelvo_cpu;  // seconds per article
  std::vector<double> bare_writer_seconds;     // when a way imports into *.MSG
};

// The mean size of the files of a *.MSG directory.
size_t mean_file_size(const std::string& dir) {
  uintmax_t bytes = 0, files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    bytes += entry.file_size();
    ++files;
  }
  return files == 0 ? 0 : static_cast<size_t>(bytes / files);
}

// The least that `count` messages of `bytes` each cost as files of their
// own on the disk of `scratch`: each written whole under no name and then
// linked to its number, as a writer must that never shows a reader half a
// message, one after the other into a fresh directory (a directory takes
// one new name at a time). Seconds.
double bare_msg_writer(const std::string& scratch, int count, size_t bytes) {
  std::string dir = scratch + "/bare";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string text(bytes, 'x');
  auto start = std::chrono::steady_clock::now();
  for (int n = 1; n <= count; ++n) {
    int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY, 0644);
    if (fd < 0 || pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("bare writer: cannot write in " + dir);
    std::string name = dir + "/" + std::to_string(n) + ".msg";
    std::string named = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) != 0 &&
        linkat(AT_FDCWD, named.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
      throw std::runtime_error("bare writer: cannot link " + name);
    close(fd);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::filesystem::remove_all(dir);
  return seconds;
}

// One round through the relay at `port`: the two clients, then kelvo in
// every way.
void distance_round(uint16_t port, const std::string& group, int count, int careful_articles,
                    const std::string& scratch, const std::vector<ImportWay>& ways,
                    DistanceRounds& rounds) {
  CarefulRun careful = careful_read(port, group, count, careful_articles);
  rounds.careful_rate.push_back(careful.articles / careful.seconds);
  rounds.careful_cpu.push_back(careful.cpu_seconds / careful.articles);
  rounds.in_flight_seconds.push_back(in_flight_read(port, group, count));
  std::printf("round %zu: careful client %8.1f articles/s   200-in-flight %7.3f s   kelvo -i",
              rounds.careful_rate.size(), rounds.careful_rate.back(),
              rounds.in_flight_seconds.back());
  rounds.kelvo_seconds.resize(ways.size());
  rounds.kelvo_cpu.resize(ways.size());
  for (size_t way = 0; way < ways.size(); ++way) {
    KelvoRun run = checked_import(port, group, count, scratch, ways[way].settings, ways[way].kind);
    rounds.kelvo_seconds[way].push_back(run.seconds);
    rounds.kelvo_cpu[way].push_back(run.cpu_seconds / count);
    std::printf(" %7.3f s", run.seconds);
  }
  if (ways.back().kind == AreaKind::kMsgDir) {
    size_t bytes = mean_file_size(area_path(scratch, AreaKind::kMsgDir));
    rounds.bare_writer_seconds.push_back(bare_msg_writer(scratch, count, bytes));
    std::printf("   bare *.MSG writer %7.3f s", rounds.bare_writer_seconds.back());
  }
  std::printf("\n");
  std::fflush(stdout);
}

// The targets the figures are held against, by delay; "" where none is set.
std::string time_target(int delay_ms, AreaKind kind) {
  if (delay_ms <= 0) return kind == AreaKind::kSquish ? "(target <= 1.15)" : "(target <= 1.5)";
  if (delay_ms == 50) return "(target <= 1.1)";
  return delay_ms == 20 ? "(target <= 1.3)" : "";
}

std::string rate_target(int delay_ms) { return delay_ms == 20 ? "(target >= 20)" : ""; }

void show_distance_medians(const DistanceRounds& rounds, const std::vector<ImportWay>& ways,
                           int delay_ms, int count, int careful_articles) {
  double careful_rate = median(rounds.careful_rate), careful_cpu = median(rounds.careful_cpu);
  double in_flight = median(rounds.in_flight_seconds);
  std::printf("median:  careful client %.1f articles/s, %.3f s for %d", careful_rate,
              careful_articles / careful_rate, careful_articles);
  if (careful_articles < count)
    std::printf(" (%.3f s for all %d at that rate)", count / careful_rate, count);
  std::printf(", CPU %.1f us/article\n", 1e6 * careful_cpu);
  std::printf("         200-in-flight client %.3f s (%.0f articles/s)\n", in_flight,
              count / in_flight);
  for (size_t way = 0; way < ways.size(); ++way) {
    double seconds = median(rounds.kelvo_seconds[way]), cpu = median(rounds.kelvo_cpu[way]);
    std::printf("         kelvo -i %-22s %7.3f s  %5.2f x 200-in-flight %-16s  %7.1f x careful rate "
                "%-14s  CPU %.1f us/article, %4.2f x careful (target <= 1.3)\n",
                ways[way].name, seconds, seconds / in_flight,
                time_target(delay_ms, ways[way].kind).c_str(), count / seconds / careful_rate,
                rate_target(delay_ms).c_str(), 1e6 * cpu, cpu / careful_cpu);
  }
  if (rounds.bare_writer_seconds.empty()) return;
  double bare = median(rounds.bare_writer_seconds);
  std::printf("         bare *.MSG writer %.3f s, %.2f x 200-in-flight: the least %d files of "
              "their own cost on this disk, written whole and linked one after the other\n",
              bare, bare / in_flight, count);
  for (size_t way = 0; way < ways.size(); ++way)
    if (ways[way].kind == AreaKind::kMsgDir)
      std::printf("         kelvo -i %-22s %5.2f x the bare *.MSG writer\n", ways[way].name,
                  median(rounds.kelvo_seconds[way]) / bare);
}

// kelvo -i through a relay that holds each direction back by `delay_ms`
// (or straight to the server for kDirect), beside the careful and the
// 200-in-flight client the same way.
void compare_at_delay(uint16_t server_port, const std::string& group, int count, int delay_ms,
                      const std::string& scratch) {
  std::optional<testing_support::Relay> relay;
  if (delay_ms == kDirect) {
    std::printf("\nstraight to the server, without the relay");
  } else {
    relay.emplace(server_port,
                  testing_support::RelaySettings{.one_way_delay = std::chrono::milliseconds(delay_ms)});
    std::printf("\none-way delay %d ms (relay on 127.0.0.1:%u)", delay_ms, relay->port);
  }
  uint16_t port = relay ? relay->port : server_port;
  int careful_articles = delay_ms <= 0 ? count : std::min(count, kCarefulAtDistance);
  std::vector<ImportWay> ways = import_ways(delay_ms);
  std::printf("; kelvo -i in the order:");
  for (const ImportWay& way : ways) std::printf(" %s;", way.name);
  std::printf("\n");
  DistanceRounds rounds;
  for (int round = 0; round < kRounds; ++round)
    distance_round(port, group, count, careful_articles, scratch, ways, rounds);
  show_distance_medians(rounds, ways, delay_ms, count, careful_articles);
}

long own_peak_kilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Peak memory of kelvo -i for a tenth of `count`, `count` (the group
// `group`) and five times as many articles, at windows 1, 50 and 200.
void show_memory_by_window(uint16_t port, const std::string& group, int count, int size,
                           const std::string& scratch) {
  const int windows[] = {1, 50, 200};
  std::pair<int, std::string> groups[] = {{count / 10, loaded_group("tenth", count / 10, size)},
                                          {count, group},
                                          {count * 5, loaded_group("fivefold", count * 5, size)}};
  std::printf("peak memory of kelvo -i, KB (target: under 8192 and flat):\n  articles");
  for (int window : windows) std::printf("  window %3d", window);
  std::printf("\n");
  for (const auto& [articles, name] : groups) {
    std::printf("  %8d", articles);
    for (int window : windows) {
      std::string settings = "window " + std::to_string(window) + "\n";
      std::printf("  %10ld", checked_import(port, name, articles, scratch, settings).peak_kilobytes);
      std::fflush(stdout);
    }
    std::printf("\n");
  }
  // A child's peak counts the pages it shared with this process when forked.
  std::printf("  (this benchmark's own peak: %ld KB; a figure no larger may be that instead)\n",
              own_peak_kilobytes());
}

void latency_benchmark(int count, int size, const std::vector<int>& delays_ms) {
  uint16_t port = testing_support::inn_server_port();
  std::string scratch = std::string(KELVO_BENCH_DIR) + "/scratch";
  std::string group = loaded_group("g", count, size);
  std::printf("group %s: %d articles of about %d bytes, INN on 127.0.0.1:%u, medians of %d rounds\n",
              group.c_str(), count, size, port, kRounds);
  show_memory_by_window(port, group, count, size, scratch);
  for (int delay_ms : delays_ms) compare_at_delay(port, group, count, delay_ms, scratch);
  std::filesystem::remove_all(scratch);
}

// ---- a subscription list -----------------------------------------------------

// A group of the list and the articles it has that newsrc does not record.
struct ListedGroup {
  std::string name;
  int fresh = 0;  // new articles, numbered from 2 on
};

// Every group holds article 1 (one crosspost for a dozen groups at a
// time, as long as the header line may be); every tenth gets 1 to 5 more.
std::vector<ListedGroup> subscription_groups(int count, int size) {
  std::vector<ListedGroup> groups;
  std::string base = unique_group("list");
  for (int k = 0; k < count; ++k) {
    groups.push_back({base + ".g" + std::to_string(k), k % 10 == 0 ? 1 + (k / 10) % 5 : 0});
    testing_support::inn_add_group(groups.back().name);
  }
  constexpr size_t kCrosspost = 12;
  for (size_t from = 0; from < groups.size(); from += kCrosspost) {
    std::string newsgroups;
    for (size_t k = from; k < std::min(groups.size(), from + kCrosspost); ++k)
      newsgroups += (newsgroups.empty() ? "" : ",") + groups[k].name;
    testing_support::InnReply posted = testing_support::inn_post(
        "From: Kelvo Bench <bench@kelvo.invalid>\nNewsgroups: " + newsgroups +
        "\nSubject: read before\nMessage-ID: <list" + std::to_string(from) + "." +
        testing_support::inn_unique_token() + "@kelvo.invalid>\n\nAlready read.\n");
    if (posted.code != 240) throw std::runtime_error("crosspost refused: " + posted.line);
  }
  for (const ListedGroup& group : groups)
    if (group.fresh > 0) testing_support::inn_load_articles(group.name, group.fresh, size);
  return groups;
}

int fresh_articles(const std::vector<ListedGroup>& groups) {
  int fresh = 0;
  for (const ListedGroup& group : groups) fresh += group.fresh;
  return fresh;
}

// Reads `replies` one-line replies and `articles` whole ARTICLE answers
// in the order given by `multi` (true for an article).
void drop_replies(BareClient& client, const std::vector<bool>& multi) {
  for (bool article : multi) {
    std::string status = take_through(client, "\r\n");
    if (!status.starts_with("211") && !status.starts_with("220"))
      throw std::runtime_error("pipelining client: " + status);
    if (article) take_through(client, "\r\n.\r\n");
  }
}

// GROUP for every group in one send, then GROUP and ARTICLE for the new
// articles of the changed groups in one more.
double pipelined_list_read(uint16_t port, const std::vector<ListedGroup>& groups) {
  // Timed from the connect on, as kelvo's time is from its start.
  auto start = Clock::now();
  BareClient client = bare_connect(port);
  client.quick_ack = false;
  std::string commands;
  for (const ListedGroup& group : groups) commands += "GROUP " + group.name + "\r\n";
  send_text(client, commands);
  drop_replies(client, std::vector<bool>(groups.size(), false));
  commands.clear();
  std::vector<bool> multi;
  for (const ListedGroup& group : groups) {
    if (group.fresh == 0) continue;
    commands += "GROUP " + group.name + "\r\n" + article_commands(2, group.fresh);
    multi.push_back(false);
    multi.insert(multi.end(), static_cast<size_t>(group.fresh), true);
  }
  send_text(client, commands);
  drop_replies(client, multi);
  double elapsed = seconds_since(start);
  bare_quit(client);
  return elapsed;
}

// kelvo -i over the whole list, each group into an area of its own, from
// a newsrc that records article 1 of every group; checked to have stored
// every new article.
KelvoRun kelvo_list_import(uint16_t port, const std::vector<ListedGroup>& groups,
                           const std::string& scratch) {
  prepare_scratch(scratch);
  std::string config = "from 2:250/10\nto All\nnewsserver 127.0.0.1:" + std::to_string(port) + "\n";
  std::string newsrc;
  for (size_t k = 0; k < groups.size(); ++k) {
    config += groups[k].name + " $" + scratch + "/a" + std::to_string(k) + "\n";
    newsrc += groups[k].name + ": 1\n";
  }
  write_file(scratch + "/kelvo.cfg", config);
  write_file(scratch + "/newsrc", newsrc);
  KelvoRun run = run_kelvo_in(scratch);
  for (size_t k = 0; k < groups.size(); ++k)
    if (groups[k].fresh > 0)
      run.messages += messages_in_area(scratch + "/a" + std::to_string(k), AreaKind::kSquish);
  if (run.messages != static_cast<uint32_t>(fresh_articles(groups)))
    throw std::runtime_error("kelvo stored " + std::to_string(run.messages) + " messages");
  return run;
}

std::string list_target(int delay_ms) {
  if (delay_ms <= 0) return "(target <= 3)";
  return delay_ms == 50 ? "(target <= 2)" : "";
}

void list_at_delay(uint16_t server_port, const std::vector<ListedGroup>& groups, int delay_ms,
                   const std::string& scratch) {
  std::optional<testing_support::Relay> relay;
  if (delay_ms == kDirect) {
    std::printf("\nstraight to the server, without the relay\n");
  } else {
    relay.emplace(server_port,
                  testing_support::RelaySettings{.one_way_delay = std::chrono::milliseconds(delay_ms)});
    std::printf("\none-way delay %d ms (relay on 127.0.0.1:%u)\n", delay_ms, relay->port);
  }
  uint16_t port = relay ? relay->port : server_port;
  std::vector<double> ideal, kelvo, cpu;
  for (int round = 0; round < kRounds; ++round) {
    ideal.push_back(pipelined_list_read(port, groups));
    KelvoRun run = kelvo_list_import(port, groups, scratch);
    kelvo.push_back(run.seconds);
    cpu.push_back(run.cpu_seconds);
    std::printf("round %d: pipelining client %7.3f s   kelvo -i %7.3f s (CPU %.3f s)\n", round + 1,
                ideal.back(), kelvo.back(), cpu.back());
    std::fflush(stdout);
  }
  std::printf("median:  pipelining client %.3f s   kelvo -i %.3f s (CPU %.3f s)  %5.2f x the "
              "pipelining client %s\n",
              median(ideal), median(kelvo), median(cpu), median(kelvo) / median(ideal),
              list_target(delay_ms).c_str());
}

void list_benchmark(int count, int size, const std::vector<int>& delays_ms) {
  uint16_t port = testing_support::inn_server_port();
  std::string scratch = std::string(KELVO_BENCH_DIR) + "/scratch";
  std::vector<ListedGroup> groups = subscription_groups(count, size);
  std::printf("%d subscribed groups, %d of them with %d new articles of about %d bytes in all, "
              "INN on 127.0.0.1:%u, medians of %d rounds\n",
              count, static_cast<int>(std::count_if(groups.begin(), groups.end(),
                                                    [](const ListedGroup& g) { return g.fresh > 0; })),
              fresh_articles(groups), size, port, kRounds);
  for (int delay_ms : delays_ms) list_at_delay(port, groups, delay_ms, scratch);
  std::filesystem::remove_all(scratch);
}

// The one-way delays in milliseconds of KELVO_BENCH_DELAYS: whole numbers
// or "direct", apart by white space.
std::vector<int> parse_delays(const char* text) {
  std::vector<int> delays;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    if (word == "direct") {
      delays.push_back(kDirect);
      continue;
    }
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos || word.size() > 5)
      throw std::runtime_error("KELVO_BENCH_DELAYS: not a number of milliseconds: " + word);
    delays.push_back(std::stoi(word));
  }
  return delays;
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  int size = argc > 2 ? std::atoi(argv[2]) : 2000;
  if (count < 10 || size < 200) {
    std::fprintf(stderr, "usage: inbound_bench [COUNT>=10 [SIZE>=200]]\n");
    return 2;
  }
  const char* given = std::getenv("KELVO_INN_DIR");
  std::string own_dir = std::string(KELVO_BENCH_DIR) + "/inn";
  bool own = given == nullptr || *given == '\0';
  try {
    if (own) {
      run_script({"start", own_dir});
      setenv("KELVO_INN_DIR", own_dir.c_str(), 1);
    }
    const char* tls = std::getenv("KELVO_BENCH_TLS");
    const char* prefill = std::getenv("KELVO_BENCH_PREFILL");
    std::vector<int> delays = parse_delays(non_null(std::getenv("KELVO_BENCH_DELAYS")));
    const char* list = std::getenv("KELVO_BENCH_GROUPS");
    if (list != nullptr && *list != '\0') {
      int groups = std::atoi(list) > 0 ? std::atoi(list) : 500;
      list_benchmark(groups, argc > 2 ? size : 2000, delays.empty() ? std::vector<int>{0, 50} : delays);
      if (own) run_script({"stop", own_dir});
      return 0;
    }
    if (!delays.empty() && (tls != nullptr || prefill != nullptr))
      throw std::runtime_error("KELVO_BENCH_DELAYS goes without KELVO_BENCH_TLS and PREFILL");
    if (!delays.empty())
      latency_benchmark(count, size, delays);
    else
      benchmark(count, size, tls != nullptr && *tls != '\0' && std::strcmp(tls, "0") != 0,
                prefill == nullptr ? 0 : static_cast<uint32_t>(std::strtoul(prefill, nullptr, 10)));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "inbound_bench: %s\n", failure.what());
    if (own) run_script({"stop", own_dir});
    return 1;
  }
  if (own) run_script({"stop", own_dir});
  return 0;
}
