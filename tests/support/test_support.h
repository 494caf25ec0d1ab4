// Helpers shared by the test programs: scratch directories, whole-file
// reads and writes, and running a program as a child process.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the value goes out of scope.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string path;
  std::string file(const std::string& name) const { return path + "/" + name; }
};

// A broken-down time as the C library gives it: month 1 to 12, the year
// in full.
std::tm local_time(int year, int month, int day, int hour, int minute, int second);

std::string read_file(const std::string& path);

// The text with every run of more than 8 equal bytes written as
// "<COUNT x BYTE>": texts of long lines compare as exactly as before and
// show in a failure message at a readable length.
std::string runs_counted(std::string_view text);
// The lines of `text`, split at LF, without their line ends.
std::vector<std::string> lines_of(const std::string& text);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
// How many entries the directory holds (what a failed replacement must not
// leave behind shows here).
int entries_in(const std::string& directory);

// The ARTICLE window the inbound tests are run with: KELVO_TEST_WINDOW, which
// CTest sets to 1 and 2 for a second and third run of them; none when it is
// not set, and the tests run with kelvo's default.
std::optional<int> test_article_window();
// "window N\n" for a kelvo.cfg a test writes, "" when the default is tested.
std::string window_config_line();

// A child process that holds a classic fcntl write lock (the kind other
// programs take; byte 0 is the lock of a Squish base) on `length` bytes of
// `path` from `start` (0: to the end) for `hold_ms`, then exits. Returns
// once the lock is held; -1 when it could not be taken.
pid_t hold_lock_in_child(const std::string& path, int hold_ms, off_t start = 0, off_t length = 1);

// Whether a child process can take that lock right now.
bool child_can_lock(const std::string& path, off_t start = 0, off_t length = 1);

struct ProgramResult {
  int exit_status = -1;  // 0..255, or -1 when the child did not exit normally
  std::string out;
  std::string err;
  long peak_rss_kilobytes = 0;  // the child's largest resident set (ru_maxrss)
};

// Runs `argv` (argv[0] is the executable path) with `cwd` as working
// directory. `env` entries are set in the child's environment; an entry
// whose value is kUnset removes the variable instead.
constexpr const char* kUnset = "\x7f";
// In a forked child: enters `cwd`, applies `env` as run_program does, and
// executes argv; never returns (status 126 when cwd cannot be entered, 127
// when the program cannot be run).
[[noreturn]] void exec_in_child(const std::vector<std::string>& argv, const std::string& cwd,
                                const std::map<std::string, std::string>& env);
ProgramResult run_program(const std::vector<std::string>& argv,
                          const std::string& cwd,
                          const std::map<std::string, std::string>& env = {},
                          const std::string& stdin_bytes = "");

// run_program with standard output on a terminal (a pseudo-terminal whose
// bytes come through as the program wrote them), standard error still on a
// pipe of its own, and nothing on standard input.
ProgramResult run_program_on_terminal(const std::vector<std::string>& argv,
                                      const std::string& cwd,
                                      const std::map<std::string, std::string>& env = {});

// The lines a terminal shows after `bytes`, trailing blanks dropped: a CR
// goes back to the start of the line, and what follows overwrites what
// stood there; LF starts the next line. The last element is what stands
// after the last LF.
std::vector<std::string> terminal_screen(const std::string& bytes);

}  // namespace testing_support
