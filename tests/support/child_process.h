// A program started in the background, for tests that stop it from outside
// (SIGKILL at a random moment) or run two at once. Its standard output and
// standard error go to files, so that it never blocks on a full pipe.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ChildProcess {
  pid_t pid = -1;
  std::string out_path;  // where its standard output goes
  std::string err_path;  // where its standard error goes
};

// Starts `argv` (argv[0] is the executable path) in `cwd` with the `env`
// entries set (kUnset removes one), its output into out_path and err_path.
ChildProcess child_start(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::map<std::string, std::string>& env,
                         const std::string& out_path, const std::string& err_path);

// The exit status (0..255) once the child has ended, -1 when a signal ended
// it; child_poll gives none while it still runs.
int child_wait(ChildProcess& child);
std::optional<int> child_poll(ChildProcess& child);

}  // namespace testing_support
