#include "support/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace {

bool classic_lock(const std::string& path, off_t start, off_t length) {
  int fd = open(path.c_str(), O_RDWR);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0;
}

}  // namespace

pid_t hold_lock_in_child(const std::string& path, int hold_ms, off_t start, off_t length) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    if (!classic_lock(path, start, length) || write(ready[1], "x", 1) != 1) _exit(1);
    usleep(static_cast<useconds_t>(hold_ms) * 1000);
    _exit(0);
  }
  close(ready[1]);
  char c;
  bool held = read(ready[0], &c, 1) == 1;
  close(ready[0]);
  return held ? pid : -1;
}

bool child_can_lock(const std::string& path, off_t start, off_t length) {
  pid_t pid = fork();
  if (pid == 0) _exit(classic_lock(path, start, length) ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A final LF adds no empty line, but blank lines inside count: "a\n\nb\n" gives "a", "", "b", and
// empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

void exec_in_child(const std::vector<std::string>& argv, const std::string& cwd,
                   const std::map<std::string, std::string>& env) {
  // Comes before execv, so a relative argv[0] is looked up from `cwd`. Failures leave through
  // _exit, which skips the exit handlers and buffered output the child copied from the test
  // process.
  if (chdir(cwd.c_str()) != 0) _exit(126);
  for (const auto& [name, value] : env) {
    if (value == kUnset)
      unsetenv(name.c_str());
    else
      setenv(name.c_str(), value.c_str(), 1);
  }
  // execv wants a null-terminated array of pointers; these point into `argv`, which must hold at
  // least the program path.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kelvo-test-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = buffer.data();
}

TempDir::~TempDir() {
  // With an error code, remove_all reports a failed removal there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// March 2024 becomes tm_year 124 and tm_mon 2. Weekday, day of the year and the daylight-saving
// flag stay 0.
std::tm local_time(int year, int month, int day, int hour, int minute, int second) {
  std::tm time = {};
  time.tm_year = year - 1900;
  time.tm_mon = month - 1;
  time.tm_mday = day;
  time.tm_hour = hour;
  time.tm_min = minute;
  time.tm_sec = second;
  return time;
}

// A file that cannot be opened reads as "", just as an empty one does; file_exists tells them
// apart.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string runs_counted(std::string_view text) {
  constexpr size_t kShortestRun = 9;
  std::string shown;
  for (size_t at = 0; at < text.size();) {
    // The search starts on the byte it skips, so `end` is always past `at` and the loop advances.
    // Nine a's and a b come out as "<9 x a>b".
    size_t end = text.find_first_not_of(text[at], at);
    if (end == std::string_view::npos) end = text.size();
    if (end - at >= kShortestRun)
      shown += "<" + std::to_string(end - at) + " x " + std::string(1, text[at]) + ">";
    else
      shown.append(text.substr(at, end - at));
    at = end;
  }
  return shown;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

int entries_in(const std::string& directory) {
  auto entries = std::filesystem::directory_iterator(directory);
  return static_cast<int>(std::distance(begin(entries), end(entries)));
}

namespace {

// Reads both pipes to their end without letting either one fill up.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char chunk[4096];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // poll ignores a negative descriptor and clears its revents, so a finished stream is
      // skipped. Testing for any event, not just POLLIN, also catches a hang-up without data.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[i]->append(chunk, static_cast<size_t>(n));
      } else {
        // A read error ends the stream like end of file: on Linux a pseudo-terminal reports EIO
        // once its program side is closed.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

namespace {

// Where the child's standard output goes: `child_end` in the child, read
// from `parent_end` here.
struct OutputChannel {
  int child_end;
  int parent_end;
};

ProgramResult run_with_output(const std::vector<std::string>& argv, const std::string& cwd,
                              const std::map<std::string, std::string>& env,
                              const std::string& stdin_bytes, OutputChannel output) {
  int err_pipe[2], in_pipe[2];
  if (pipe(err_pipe) != 0 || pipe(in_pipe) != 0) throw std::runtime_error("pipe failed");
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    dup2(in_pipe[0], 0);
    dup2(output.child_end, 1);
    dup2(err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], output.child_end, output.parent_end, err_pipe[0], err_pipe[1]})
      close(fd);
    exec_in_child(argv, cwd, env);
  }
  close(in_pipe[0]);
  close(output.child_end);
  close(err_pipe[1]);
  if (!stdin_bytes.empty()) {
    // A program that refuses its arguments ends without reading its input:
    // writing into its closed pipe must fail with EPIPE, not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    ssize_t ignored = write(in_pipe[1], stdin_bytes.data(), stdin_bytes.size());
    (void)ignored;
  }
  close(in_pipe[1]);
  ProgramResult result;
  drain(output.parent_end, err_pipe[0], result.out, result.err);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.peak_rss_kilobytes = usage.ru_maxrss;
  return result;
}

}  // namespace

ProgramResult run_program(const std::vector<std::string>& argv, const std::string& cwd,
                          const std::map<std::string, std::string>& env,
                          const std::string& stdin_bytes) {
  int out_pipe[2];
  if (pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  return run_with_output(argv, cwd, env, stdin_bytes, OutputChannel{out_pipe[1], out_pipe[0]});
}

ProgramResult run_program_on_terminal(const std::vector<std::string>& argv, const std::string& cwd,
                                      const std::map<std::string, std::string>& env) {
  int terminal = -1;
  int program_side = -1;
  if (openpty(&terminal, &program_side, nullptr, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty failed");
  // The bytes as the program wrote them: no LF turned into CR LF on the way.
  termios settings;
  // Set before the fork, so it already holds for the program's first byte.
  if (tcgetattr(program_side, &settings) == 0) {
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(program_side, TCSANOW, &settings);
  }
  return run_with_output(argv, cwd, env, "", OutputChannel{program_side, terminal});
}

// "10%\r9" shows as "90%". Columns count bytes, and control characters other than CR and LF are
// kept as ordinary ones.
std::vector<std::string> terminal_screen(const std::string& bytes) {
  std::vector<std::string> lines(1);
  size_t column = 0;
  for (char c : bytes) {
    if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (c == '\r') {
      column = 0;
    } else {
      std::string& line = lines.back();
      // `column` never exceeds the line's length, so appending always lands in the right place.
      if (column < line.size()) line[column] = c;
      else line.push_back(c);
      ++column;
    }
  }
  // On an all-blank line the search gives npos, and npos + 1 wraps to 0, which erases the whole
  // line.
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  return lines;
}

std::optional<int> test_article_window() {
  const char* window = std::getenv("KELVO_TEST_WINDOW");
  // An empty variable counts as unset; text that does not start with a number gives 0.
  if (window == nullptr || *window == '\0') return std::nullopt;
  return std::atoi(window);
}

std::string window_config_line() {
  std::optional<int> window = test_article_window();
  return window ? "window " + std::to_string(*window) + "\n" : "";
}

}  // namespace testing_support

// Under AddressSanitizer a hopeless allocation must fail the way it does
// without it, so that the program's own out-of-memory path is exercised.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
