/*
 * Gives the fuzz targets their common ground: a failed check is reported and ends the process,
 * input bytes are cut into fields or lines, and files and sockets are set up for a run. The
 * scratch directory is made on the first request for its name and shared through that one name by
 * the reset and the removal at exit. Failures of the harness itself, such as a file that cannot be
 * written, abort as a broken promise does.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Taken before the fuzzer starts, so that a report still gets out when the
// run closes the targets' standard error (-close_fd_mask=2).
const int report_fd = dup(STDERR_FILENO);

// Falls back to the present standard error when the saved descriptor cannot be written, for
// instance because dup gave -1.
void report(const std::string& text) {
  if (write(report_fd, text.data(), text.size()) < 0) (void)write(STDERR_FILENO, text.data(), text.size());
}

constexpr std::string_view kScratchPrefix = "kelvo-fuzz-";

// A scratch directory whose process is gone: the fuzzer often ends its
// run without the exit handlers, so the next run tidies up.
bool stale_scratch(const std::string& name) {
  if (!name.starts_with(kScratchPrefix)) return false;
  char* end = nullptr;
  long pid = std::strtol(name.c_str() + kScratchPrefix.size(), &end, 10);
  // Signal 0 delivers nothing and only asks whether the process exists. Only ESRCH means it is
  // gone: EPERM would mean it runs under another user, and its directory stays. A name such as
  // "kelvo-fuzz-12x" stops the number at the x and is passed over, and pid > 0 keeps kill from
  // addressing a process group.
  return *end == '\0' && pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

std::string make_scratch_directory() {
  const char* base = "/dev/shm";
  if (access(base, W_OK) != 0) base = std::getenv("TMPDIR");
  if (base == nullptr || *base == '\0') base = "/tmp";
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(base, ignored))
    if (stale_scratch(entry.path().filename())) std::filesystem::remove_all(entry.path(), ignored);
  std::string directory = std::string(base) + "/" + std::string(kScratchPrefix) + std::to_string(getpid());
  // A leftover that bears this process's own number looks alive to stale_scratch, so it is removed
  // here.
  std::filesystem::remove_all(directory, ignored);
  // An existing directory also gives false, so a leftover that could not be removed ends the run
  // instead of mixing into it.
  if (!std::filesystem::create_directory(directory, ignored)) {
    std::perror("kelvo fuzz: scratch directory");
    std::abort();
  }
  return directory;
}

void remove_scratch_directory() {
  std::error_code ignored;
  std::filesystem::remove_all(fuzz_scratch_directory(), ignored);
}

[[noreturn]] void fail_system(const char* what) {
  std::perror(what);
  std::abort();
}

}  // namespace

void fuzz_fail(const char* file, int line, const char* what, const char* condition,
               std::string_view detail) {
  std::string text = std::string("\nINVARIANT BROKEN: ") + what + "\n  check: " + condition +
                     "\n  at: " + file + ":" + std::to_string(line) + "\n";
  if (!detail.empty()) text += "  text: \"" + fuzz_escape(detail) + "\"\n";
  report(text);
  std::abort();
}

bool fuzz_strict() {
#ifdef KELVO_FUZZ_STRICT
  return true;
#else
  static const bool strict = [] {
    const char* value = std::getenv("KELVO_FUZZ_STRICT");
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
  }();
  return strict;
#endif
}

std::string fuzz_escape(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    // The quote and the backslash are escaped too, so that the quoted text in a report can be read
    // back without doubt: a line feed becomes \x0A, a backslash \x5C.
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

uint8_t FuzzReader::byte() {
  if (rest.empty()) return 0;
  uint8_t value = static_cast<uint8_t>(rest[0]);
  rest.remove_prefix(1);
  return value;
}

uint16_t FuzzReader::u16() {
  // The low byte is read in a statement of its own, because the operands of | have no fixed order.
  // Bytes 34 12 (hex) give 0x1234; a lone 34 gives 0x0034.
  uint16_t low = byte();
  return static_cast<uint16_t>(low | (byte() << 8));
}

std::string_view FuzzReader::bytes(size_t count) {
  std::string_view taken = rest.substr(0, count);
  // Advances by what was taken, not by count: substr stops at the end of the input, while
  // remove_prefix past the end is undefined.
  rest.remove_prefix(taken.size());
  return taken;
}

std::string_view FuzzReader::take_rest() { return bytes(rest.size()); }

FuzzReader fuzz_reader(const uint8_t* data, size_t size) {
  return FuzzReader{std::string_view(reinterpret_cast<const char*>(data), size)};
}

// The lines are views into the caller's bytes, which must outlive them. "a\r\nb" gives the one
// line "a".
std::vector<std::string_view> fuzz_complete_lines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  for (size_t lf; (lf = bytes.find('\n')) != std::string_view::npos;) {
    std::string_view line = bytes.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    bytes.remove_prefix(lf + 1);
  }
  return lines;
}

const std::string& fuzz_scratch_directory() {
  // Never destroyed: the removal at exit still needs the name.
  static const std::string* directory = [] {
    auto* made = new std::string(make_scratch_directory());
    // Registered only once the directory exists, so a run that never asks for one leaves nothing
    // to remove.
    std::atexit(remove_scratch_directory);
    return made;
  }();
  return *directory;
}

void fuzz_scratch_reset() {
  for (const auto& entry : std::filesystem::directory_iterator(fuzz_scratch_directory()))
    std::filesystem::remove_all(entry.path());
}

void fuzz_write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fail_system(path.c_str());
}

std::string fuzz_read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

FuzzSocketPair fuzz_socket_pair() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) fail_system("socketpair");
  // Asks for 1 MiB each way, since fuzz_send_all blocks once the buffers are full and nobody
  // reads.
  int room = 1 << 20;
  for (int end : ends) {
    setsockopt(end, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    setsockopt(end, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  }
  return FuzzSocketPair{ends[0], ends[1]};
}

void fuzz_close(FuzzSocketPair& pair) {
  for (int* end : {&pair.program, &pair.peer}) {
    // A caller that hands an end to another owner sets it to -1, and that end is skipped here.
    // Marking closed ends the same way makes a second call harmless.
    if (*end >= 0) close(*end);
    *end = -1;
  }
}

void fuzz_send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error that fail_system reports, where SIGPIPE would
    // end the process without a word.
    ssize_t sent = send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) fail_system("kelvo fuzz: send");
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
}

std::string fuzz_drain(int socket) {
  std::string received;
  char chunk[65536];
  for (;;) {
    ssize_t got = recv(socket, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    // Zero means the other end has closed, a negative result usually that nothing is waiting; both
    // end the drain with what came so far.
    if (got <= 0) break;
    received.append(chunk, static_cast<size_t>(got));
  }
  return received;
}
