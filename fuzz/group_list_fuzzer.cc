// The group-list job against a server that sends what it likes after
// "215": the whole job (connect, LIST, newsrc.all) runs against a server
// thread on a loopback port; the input is the list's lines. A list cut
// short must leave the old newsrc.all. When the list goes on after its end
// mark, a second run follows, whose connection must see none of the first
// one's bytes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "fuzz_support.h"
#include "grouplist/group_list.h"
#include "settings/config.h"
#include "settings/job_settings.h"

namespace {

constexpr size_t kListLineWidth = 511;  // the job's line buffer, less its NUL
constexpr size_t kInputMax = 60000;

int listener = -1;
ConfigList config;

int listen_on_loopback(uint16_t* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 4) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("kelvo fuzz: loopback listener");
    std::abort();
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// One connection: greeting, the LIST reply and the list, then whatever the
// client says until it closes.
void serve(std::string list) {
  pollfd waiting{listener, POLLIN, 0};
  if (poll(&waiting, 1, 10000) != 1) return;
  int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  std::string sent = "200 fuzz server ready\r\n215 list follows\r\n" + list;
  std::string_view rest = sent;
  while (!rest.empty()) {
    ssize_t n = send(client, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  shutdown(client, SHUT_WR);
  char sink[4096];
  while (recv(client, sink, sizeof sink, 0) > 0) {
  }
  close(client);
}

// A line of the list as newsrc.all gets it: the line is read in pieces of
// 511 and written piece by piece, each as far as its first NUL.
std::string stored_line(std::string_view line) {
  std::string stored;
  do {
    std::string_view piece = line.substr(0, kListLineWidth);
    line.remove_prefix(piece.size());
    stored += piece.substr(0, piece.find('\0'));
  } while (!line.empty());
  return stored;
}

// The lines of newsrc.all exactly as written, each without its LF.
std::vector<std::string_view> file_lines(std::string_view file) {
  std::vector<std::string_view> lines;
  for (size_t lf; (lf = file.find('\n')) != std::string_view::npos; file.remove_prefix(lf + 1))
    lines.push_back(file.substr(0, lf));
  return lines;
}

// Only a whole line of one dot, or a whole empty line, ends the list:
// where the first one is among the complete lines; none when the list
// never ends.
std::optional<size_t> list_end(const std::vector<std::string_view>& lines) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == "." || lines[i].empty()) return i;
  return std::nullopt;
}

// newsrc.all as an earlier run left it: a list cut short must leave it.
constexpr std::string_view kOldList = "old.group 7 1 y\n";

// What is stored is the list, line by line and in order, up to its end:
// nothing forged, nothing after the end mark, and no line ended early by
// a piece of it (a piece "." of a long line once ended it).
void check_file(std::string_view list, JobOutcome outcome, const std::string& file) {
  std::vector<std::string_view> lines = fuzz_complete_lines(list);
  std::optional<size_t> end = list_end(lines);
  FUZZ_CHECK((outcome == JobOutcome::kDone) == end.has_value(),
             "the job is done when, and only when, the list ended");
  if (!end) {
    FUZZ_CHECK(outcome == JobOutcome::kUnfinished, "a list cut short leaves the job unfinished");
    FUZZ_CHECK_TEXT(file == kOldList, "a list cut short leaves the old newsrc.all", file);
    return;
  }
  FUZZ_CHECK(file.empty() || file.back() == '\n', "newsrc.all ends with a line end");
  std::vector<std::string_view> stored = file_lines(file);
  FUZZ_CHECK_TEXT(stored.size() == *end, "newsrc.all holds every line before the end, and no more", file);
  for (size_t i = 0; i < stored.size(); ++i)
    FUZZ_CHECK_TEXT(stored[i] == stored_line(lines[i]), "each line of newsrc.all is the list's next line",
                    stored[i]);
}

// Whether bytes follow the line that ends the list: bytes the job never
// reads.
bool bytes_after_end(std::string_view list) {
  std::vector<std::string_view> lines = fuzz_complete_lines(list);
  std::optional<size_t> end = list_end(lines);
  if (!end) return false;
  size_t line_end = list.find('\n', static_cast<size_t>(lines[*end].data() - list.data()));
  return line_end + 1 < list.size();
}

struct JobRun {
  JobOutcome result;
  std::string file;  // newsrc.all as the job left it
  int64_t groups;    // the groups the job counted as listed
};

// The job against the server thread serving `list`. The job writes
// newsrc.all where it runs; the fuzzer's own paths stay relative to where
// it was started.
JobRun run_job(const std::string& list) {
  int started_in = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (started_in < 0 || chdir(fuzz_scratch_directory().c_str()) != 0) std::abort();
  fuzz_write_file("newsrc.all", kOldList);
  std::thread server(serve, list);
  RunOptions options;
  GatewaySettings gateway = options_gateway_settings(config).value.value();
  JobTally tally;
  tally.job = JobKind::kGroupList;
  JobOutcome result = download_group_list(JobSettings{options, gateway, config}, tally);
  server.join();
  std::string file = fuzz_read_file("newsrc.all");
  if (fchdir(started_in) != 0) std::abort();
  close(started_in);
  return JobRun{result, file, tally.groups};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  uint16_t port = 0;
  listener = listen_on_loopback(&port);
  config = ConfigList{ConfigEntry{"newsserver", "127.0.0.1:" + std::to_string(port)}};
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kInputMax) return 0;
  std::string list(reinterpret_cast<const char*>(data), size);
  JobRun run = run_job(list);
  check_file(list, run.result, run.file);
  if (run.result == JobOutcome::kDone)
    FUZZ_CHECK(run.groups == static_cast<int64_t>(file_lines(run.file).size()),
               "the groups counted are the lines of newsrc.all");
  // Found by this target while the receive buffer served every connection:
  // whatever followed the end of a list was taken as the greeting of the
  // run's next connection. Each connection keeps its own bytes now.
  if (bytes_after_end(list)) {
    JobRun next = run_job("fuzz.next 2 1 y\r\n.\r\n");
    FUZZ_CHECK_TEXT(next.result == JobOutcome::kDone && next.file == "fuzz.next 2 1 y\n",
                    "a connection sees none of an earlier connection's bytes", next.file);
  }
  return 0;
}
