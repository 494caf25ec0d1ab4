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
// TLS; the ratio of the two is the cost of TLS.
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
#include <stdexcept>
#include <string>
#include <vector>

#include "msgapi/msgapi.h"
#include "support/inn_server.h"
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

// ---- the careful client ----------------------------------------------------

struct CarefulClient {
  int fd = -1;
  std::string pending;  // received, not yet looked at
};

void receive_more(CarefulClient& client) {
  int on = 1;
  setsockopt(client.fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
  char chunk[65536];
  ssize_t n = recv(client.fd, chunk, sizeof chunk, 0);
  if (n <= 0) throw std::runtime_error("careful client: connection ended");
  client.pending.append(chunk, static_cast<size_t>(n));
}

// Takes everything up to and including `marker` from the received bytes.
std::string take_through(CarefulClient& client, const std::string& marker, size_t from = 0) {
  size_t at;
  while ((at = client.pending.find(marker, from)) == std::string::npos) {
    from = client.pending.size() >= marker.size() ? client.pending.size() - marker.size() + 1 : 0;
    receive_more(client);
  }
  std::string taken = client.pending.substr(0, at + marker.size());
  client.pending.erase(0, at + marker.size());
  return taken;
}

void send_command(CarefulClient& client, const std::string& command) {
  std::string line = command + "\r\n";
  if (send(client.fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size()))
    throw std::runtime_error("careful client: send failed");
}

CarefulClient careful_connect(uint16_t port) {
  CarefulClient client;
  client.fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("careful client: cannot connect");
  int on = 1;
  setsockopt(client.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  take_through(client, "\r\n");
  return client;
}

// Seconds for reading every article of the group one at a time.
double careful_read(uint16_t port, const std::string& group, int count) {
  CarefulClient client = careful_connect(port);
  auto start = Clock::now();
  send_command(client, "GROUP " + group);
  std::string reply = take_through(client, "\r\n");
  int first = 0, last = 0;
  if (std::sscanf(reply.c_str(), "211 %*d %d %d", &first, &last) != 2 || last - first + 1 != count)
    throw std::runtime_error("careful client: GROUP gave " + reply);
  for (int n = first; n <= last; ++n) {
    send_command(client, "ARTICLE " + std::to_string(n));
    std::string status = take_through(client, "\r\n");
    if (!status.starts_with("220")) throw std::runtime_error("careful client: " + status);
    take_through(client, "\r\n.\r\n");  // the last line's CR LF, then the end mark
  }
  double elapsed = seconds_since(start);
  send_command(client, "QUIT");
  close(client.fd);
  return elapsed;
}

// ---- kelvo -i ----------------------------------------------------------------

struct KelvoRun {
  double seconds = 0;
  long peak_kilobytes = 0;
  uint32_t messages = 0;
};

// Empties the scratch folder, or makes it a copy of `template_dir`.
void prepare_scratch(const std::string& scratch, const std::string& template_dir = "") {
  std::filesystem::remove_all(scratch);
  if (template_dir.empty()) {
    std::filesystem::create_directories(scratch);
    return;
  }
  std::filesystem::copy(template_dir, scratch, std::filesystem::copy_options::recursive);
}

uint32_t messages_in_squish(const std::string& path) {
  MINF minf{1, 2, 0};
  MsgOpenApi(&minf);
  HAREA area = MsgOpenArea(path.c_str(), MSGAREA_NORMAL, MSGTYPE_SQUISH);
  uint32_t count = area ? MsgNumMsg(area) : 0;
  if (area) MsgCloseArea(area);
  MsgCloseApi();
  return count;
}

// Imports the whole group into the Squish base of the prepared scratch
// folder with the kelvo binary; `settings` are further lines of kelvo.cfg.
KelvoRun kelvo_import(uint16_t port, const std::string& group, const std::string& scratch,
                      const std::string& settings = "") {
  std::string base = scratch + "/base";
  write_file(scratch + "/kelvo.cfg", "from 2:250/10\nto All\nnewsserver 127.0.0.1:" +
                                         std::to_string(port) + "\n" + settings + group + " $" +
                                         base + "\n");
  write_file(scratch + "/newsrc", group + ": \n");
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
  run.peak_kilobytes = usage.ru_maxrss;
  run.messages = messages_in_squish(base);
  return run;
}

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

// Articles per second of kelvo -i from `port`, checked to have stored all.
double import_rate(uint16_t port, const std::string& group, int count, const std::string& scratch,
                   const std::string& settings, KelvoRun* run = nullptr,
                   const AreaStart& start = {}) {
  prepare_scratch(scratch, start.template_dir);
  KelvoRun done = kelvo_import(port, group, scratch, settings);
  if (done.messages != start.messages + static_cast<uint32_t>(count))
    throw std::runtime_error("kelvo stored " + std::to_string(done.messages - start.messages) +
                             " messages");
  if (run != nullptr) *run = done;
  return count / done.seconds;
}

// kelvo -i over TLS and from the same kind of reader in plain, for a round.
struct TlsRates {
  double plain = 0;
  double tls = 0;
};

TlsRates tls_rates(const std::string& group, int count, const std::string& scratch) {
  using testing_support::InnReader;
  TlsRates rates;
  rates.plain = import_rate(testing_support::inn_reader_port(InnReader::kNoTls), group, count,
                            scratch, "");
  rates.tls = import_rate(testing_support::inn_reader_port(InnReader::kNntps), group, count, scratch,
                          "tls yes\ntlscafile " + testing_support::inn_ca_file() + "\n");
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
