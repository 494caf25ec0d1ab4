// What storing a message costs when the area stays locked for a whole
// group, as the inbound job holds it: the message writer puts a tenth of
// `count` and then `count` messages of about 1.5 KB into fresh areas of
// each kind (Squish, *.MSG, JAM), each area locked once for all its
// messages. Prints messages per second, the CPU time per message and how much of it the kernel took, and
// how much longer the large area took than the small one. When strace is on
// the PATH (scripts/install-deps.sh installs it), the benchmark also runs
// itself under `strace -c -f` to write 0, a tenth of `count` and `count`
// messages, and prints the system calls per message: the difference to the
// run that writes none, over the messages, so that opening, locking and
// closing the area are not counted. Last, the rate of JAM beside Squish's.
//
//   store_bench [count [directory]]
//
// count defaults to 100000; the areas go into a fresh directory under
// `directory` (default $TMPDIR or /tmp), which is removed afterwards.
//
//   store_bench --write squish|msg|jam COUNT AREA
//
// writes COUNT messages into AREA under one lock and nothing else: the run
// that strace watches.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "msgbase/area.h"
#include "msgbase/bench/bench_messages.h"
#include "msgbase/fido_address.h"

namespace {


[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "store_bench: %s\n", what.c_str());
  std::exit(1);
}

struct AreaKindName {
  const char* label;   // as printed
  const char* word;    // as --write takes it
  const char* prefix;  // in front of the area's path in the configuration
};
constexpr AreaKindName kKinds[] = {{"Squish", "squish", "$"}, {"*.MSG", "msg", ""}, {"JAM", "jam", "!"}};

// Opens (making it), locks once, writes `count` messages, unlocks, closes.
void write_area(const std::string& area_path, uint32_t count) {
  Area area = area_at(area_path, "", kGatewayAddress);
  if (!area_open(area, AreaCreation::kCreateWhenMissing).ok() || !area_lock(area).ok())
    fail("cannot open and lock " + area_path);
  DateStamp written = date_stamp_now();
  for (uint32_t i = 1; i <= count; ++i) {
    NewMessage message = bench_new_message(i, 0, written);
    size_t stored = 0;
    if (!area_append(area, std::span(&message, 1), &stored).ok()) fail("cannot write " + area_path);
  }
  area_close(area);
}

double cpu_seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

struct WriteTimes {
  double elapsed = 0, user = 0, system = 0;
};

WriteTimes timed_write(const std::string& area_path, uint32_t count) {
  // Disk writes left over from before would otherwise land in this run.
  sync();
  rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  auto start = std::chrono::steady_clock::now();
  write_area(area_path, count);
  WriteTimes times;
  times.elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  getrusage(RUSAGE_SELF, &after);
  times.user = cpu_seconds(after.ru_utime) - cpu_seconds(before.ru_utime);
  times.system = cpu_seconds(after.ru_stime) - cpu_seconds(before.ru_stime);
  return times;
}

void print_times(const char* label, uint32_t count, const WriteTimes& t) {
  double cpu = t.user + t.system;
  std::printf("%-7s %7u messages: %8.0f msg/s (%6.2f s), CPU %5.1f us/msg, %3.0f %% of it in the kernel\n",
              label, count, count / t.elapsed, t.elapsed, cpu * 1e6 / count,
              cpu > 0 ? 100 * t.system / cpu : 0.0);
}

void remove_area(const std::string& path) {
  std::error_code ignored;
  for (const char* extension : {".sqd", ".sqi", ".jhr", ".jdt", ".jdx", ".jlr"})
    std::filesystem::remove(path + extension, ignored);
  std::filesystem::remove_all(path, ignored);
}

// The program on the PATH, or "" when there is none.
std::string find_program(const char* name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string own_executable() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) fail("cannot find its own executable in /proc/self/exe");
  return std::string(buffer, static_cast<size_t>(n));
}

// Calls per system call name in a summary of `strace -c`, and "total".
// Each row holds % time, seconds, usecs/call, calls, [errors,] name.
std::map<std::string, uint64_t> read_strace_summary(const std::string& file) {
  std::ifstream in(file);
  std::map<std::string, uint64_t> calls;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    if (words.size() < 5 || words[3].find_first_not_of("0123456789") != std::string::npos) continue;
    calls[words.back()] = std::stoull(words[3]);
  }
  if (calls.count("total") == 0) fail("no total in the strace summary " + file);
  return calls;
}

// Runs `store_bench --write` under strace into a fresh area.
std::map<std::string, uint64_t> traced_write(const std::string& strace, const AreaKindName& kind,
                                             const std::string& area_path, uint32_t count) {
  std::string summary = area_path + ".strace";
  std::string self = own_executable();
  std::string count_text = std::to_string(count);
  std::string area = std::string(kind.prefix) + area_path;
  std::vector<const char*> argv = {strace.c_str(), "-c", "-f", "-o", summary.c_str(), self.c_str(),
                                   "--write", kind.word, count_text.c_str(), area.c_str(), nullptr};
  std::fflush(stdout);
  pid_t child = fork();
  if (child < 0) fail("cannot fork");
  if (child == 0) {
    execv(strace.c_str(), const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    fail("the traced run of " + count_text + " messages into " + area + " failed");
  std::map<std::string, uint64_t> calls = read_strace_summary(summary);
  remove_area(area_path);
  std::filesystem::remove(summary);
  return calls;
}

double per_message(const std::map<std::string, uint64_t>& with, const std::map<std::string, uint64_t>& without,
                   const std::string& name, uint32_t count) {
  auto at = [&](const std::map<std::string, uint64_t>& m) {
    auto found = m.find(name);
    return found == m.end() ? 0.0 : static_cast<double>(found->second);
  };
  return (at(with) - at(without)) / count;
}

void print_system_calls(const std::string& strace, const AreaKindName& kind, const std::string& root,
                        uint32_t small_count, uint32_t count) {
  std::string base = root + "/traced-" + kind.word;
  auto none = traced_write(strace, kind, base + "-none", 0);
  auto small = traced_write(strace, kind, base + "-small", small_count);
  auto large = traced_write(strace, kind, base + "-large", count);
  std::string by_name;
  for (const auto& [name, calls] : large) {
    double each = per_message(large, none, name, count);
    char figure[32];
    std::snprintf(figure, sizeof figure, " %.2f", each);
    if (name != "total" && each >= 0.005) by_name += " " + name + figure;
  }
  std::printf("%-7s system calls per message (strace -c -f): %.2f over %u, %.2f over %u;%s\n", kind.label,
              per_message(small, none, "total", small_count), small_count,
              per_message(large, none, "total", count), count, by_name.c_str());
}

// The rate of the large area, for the line that sets JAM beside Squish.
double bench_kind(const AreaKindName& kind, const std::string& root, uint32_t small_count, uint32_t count,
                  const std::string& strace) {
  std::string base = std::string(kind.prefix) + root + "/" + kind.word;
  WriteTimes small = timed_write(base + "-small", small_count);
  print_times(kind.label, small_count, small);
  remove_area(root + "/" + kind.word + "-small");
  WriteTimes large = timed_write(base + "-large", count);
  print_times(kind.label, count, large);
  remove_area(root + "/" + kind.word + "-large");
  std::printf("%-7s %u against %u messages: %.2f times as long (%.2f s against %.2f s; target at most 10.5)\n",
              kind.label, count, small_count, large.elapsed / small.elapsed, large.elapsed, small.elapsed);
  if (!strace.empty()) print_system_calls(strace, kind, root, small_count, count);
  std::fflush(stdout);
  return count / large.elapsed;
}

int traced_child(int argc, char** argv) {
  if (argc != 5) fail("usage: store_bench --write squish|msg|jam COUNT AREA");
  uint32_t count = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  write_area(argv[4], count);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--write") == 0) return traced_child(argc, argv);
  uint32_t count = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 100000;
  if (count < 10) fail("count must be at least 10");
  const char* tmp = std::getenv("TMPDIR");
  std::string parent = argc > 2 ? argv[2] : (tmp && *tmp ? tmp : "/tmp");
  std::string root = bench_fresh_directory(parent, "store_bench");
  std::string strace = find_program("strace");

  std::printf("store_bench: %u and %u messages of about %zu bytes under one lock, in %s\n", count / 10,
              count, bench_message_text(1).size(), root.c_str());
  if (strace.empty()) std::printf("no strace on the PATH: system calls are not counted\n");
  std::map<std::string, double> rates;
  for (const AreaKindName& kind : kKinds) rates[kind.word] = bench_kind(kind, root, count / 10, count, strace);
  std::printf("JAM beside Squish, %u messages: %.0f msg/s against %.0f msg/s (%.2f times the rate)\n", count,
              rates["jam"], rates["squish"], rates["jam"] / rates["squish"]);

  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return 0;
}
