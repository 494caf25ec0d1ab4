// Speed and memory of the message writer and of the outbound scan on both
// area types. Writes `count` messages of about 1.5 KB into a fresh Squish
// base and a fresh *.MSG directory, and a tenth as many into two more, then
// reads every message back the way the outbound job does and marks each one
// sent. Prints messages per second per phase, how much longer the large
// areas took than the small ones, and the peak memory of the process.
//
//   msgbase_bench [count [directory]]
//
// count defaults to 100000; the areas go into a fresh directory under
// `directory` (default $TMPDIR or /tmp), which is removed afterwards.

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/area.h"
#include "msgbase/bench/bench_messages.h"
#include "msgbase/fido_address.h"

namespace {


struct PhaseTimes {
  double write = 0, scan = 0, mark = 0;
  std::vector<double> write_laps, scan_laps;
  double total() const { return write + scan + mark; }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Lap times over the ten tenths of a loop, to show whether a message costs
// more late in a phase than early.
struct TenthLaps {
  uint32_t count;
  std::chrono::steady_clock::time_point lap_start = std::chrono::steady_clock::now();
  std::vector<double> seconds;

  explicit TenthLaps(uint32_t loop_count) : count(loop_count) {}
  void passed(uint32_t done) {
    if (uint64_t{done} * 10 < uint64_t{count} * (seconds.size() + 1)) return;
    seconds.push_back(seconds_since(lap_start));
    lap_start = std::chrono::steady_clock::now();
  }
};

std::string laps_text(const std::vector<double>& seconds) {
  std::string text;
  for (double lap : seconds) text += " " + std::to_string(static_cast<int>(lap * 1000 + 0.5));
  return text;
}

long peak_memory_kb() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "msgbase_bench: %s\n", what.c_str());
  std::exit(1);
}

std::vector<double> write_phase(const std::string& area_path, uint32_t count) {
  TenthLaps laps(count);
  Area area = area_at(area_path, "", kGatewayAddress);
  if (!area_open(area, AreaCreation::kCreateWhenMissing).ok() || !area_lock(area).ok())
    fail("cannot open and lock " + area_path);
  DateStamp written = date_stamp_now();
  for (uint32_t i = 1; i <= count; ++i) {
    // Local but not yet sent, so that the mark phase has work to do.
    NewMessage message = bench_new_message(i, MSGLOCAL, written);
    size_t stored = 0;
    if (!area_append(area, std::span(&message, 1), &stored).ok()) fail("cannot write " + area_path);
    laps.passed(i);
  }
  area_close(area);
  return laps.seconds;
}

// Reads every message whole under one lock, as the outbound scan reads a
// batch; with `mark`, sets the sent bit of every unsent message as the
// outbound job does after posting. The number of messages read.
uint32_t scan_phase(const std::string& area_path, bool mark, std::vector<double>* lap_seconds) {
  Area area = area_at(area_path, "", kGatewayAddress);
  uint32_t high = 0;
  if (!area_open(area, AreaCreation::kExistingOnly).ok() || !area_lock(area).ok() ||
      !area_high(area, &high).ok())
    fail("cannot open and lock " + area_path);
  uint32_t read = 0;
  TenthLaps laps(high);
  for (uint32_t n = area_next_number(area, 0); n != 0; n = area_next_number(area, n)) {
    laps.passed(n);
    std::optional<AreaMessage> message = area_read(area, n, MessageParts::kWhole);
    if (!message) continue;
    if (message->text.size() < 1400 || message->text.compare(0, 11, "From: bench") != 0) {
      fail("message " + std::to_string(n) + " of " + area_path + " reads back wrong");
    }
    ++read;
    bool marked = false;
    if (mark && (message->header.attr & MSGSENT) == 0 &&
        (!area_mark_sent(area, *message, &marked).ok() || !marked))
      fail("cannot mark message " + std::to_string(n) + " of " + area_path);
  }
  area_close(area);
  if (lap_seconds != nullptr) *lap_seconds = laps.seconds;
  return read;
}

PhaseTimes run_area(const std::string& label, const std::string& area_path, uint32_t count) {
  // The disk writes left over from the previous area would otherwise land
  // in this one's figures.
  sync();
  PhaseTimes times;
  auto start = std::chrono::steady_clock::now();
  times.write_laps = write_phase(area_path, count);
  times.write = seconds_since(start);

  start = std::chrono::steady_clock::now();
  uint32_t read = scan_phase(area_path, false, &times.scan_laps);
  times.scan = seconds_since(start);
  if (read != count) fail(label + ": read " + std::to_string(read) + " of " + std::to_string(count));

  start = std::chrono::steady_clock::now();
  scan_phase(area_path, true, nullptr);
  times.mark = seconds_since(start);

  std::printf("%-7s %7u messages: write %8.0f msg/s (%6.2f s)  scan %8.0f msg/s (%6.2f s)  "
              "mark sent %8.0f msg/s (%6.2f s)  peak so far %.1f MB\n",
              label.c_str(), count, count / times.write, times.write, count / times.scan,
              times.scan, count / times.mark, times.mark, peak_memory_kb() / 1024.0);
  std::printf("        by tenths (ms): write%s; scan%s\n", laps_text(times.write_laps).c_str(),
              laps_text(times.scan_laps).c_str());
  std::fflush(stdout);
  return times;
}

void print_ratio(const std::string& label, const PhaseTimes& small, const PhaseTimes& large,
                 uint32_t small_count, uint32_t large_count) {
  std::printf("%-7s %u against %u messages: write %.2f, scan %.2f, mark sent %.2f, "
              "all %.2f times as long (%.2f s against %.2f s; target at most 11)\n",
              label.c_str(), large_count, small_count, large.write / small.write,
              large.scan / small.scan, large.mark / small.mark, large.total() / small.total(),
              large.total(), small.total());
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t count = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 100000;
  if (count < 10) fail("count must be at least 10");
  const char* tmp = std::getenv("TMPDIR");
  std::string parent = argc > 2 ? argv[2] : (tmp && *tmp ? tmp : "/tmp");
  std::string root = bench_fresh_directory(parent, "msgbase_bench");
  uint32_t small_count = count / 10;

  std::printf("msgbase_bench: %u and %u messages of about %zu bytes in %s\n", small_count, count,
              bench_message_text(1).size(), root.c_str());
  struct Kind {
    const char* label;
    const char* prefix;
  } kinds[] = {{"Squish", "$"}, {"*.MSG", ""}};
  for (const Kind& kind : kinds) {
    std::string base = std::string(kind.prefix) + root + "/" + (kind.prefix[0] ? "sq" : "msg");
    PhaseTimes small = run_area(kind.label, base + "-small", small_count);
    PhaseTimes large = run_area(kind.label, base + "-large", count);
    print_ratio(kind.label, small, large, small_count, count);
  }
  std::printf("peak memory %.1f MB (ru_maxrss; target below 20 MB)\n", peak_memory_kb() / 1024.0);

  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return 0;
}
