/*
 * Forks a program with its standard streams redirected and collects its exit status, either
 * blocking or by polling. The parent gets a record holding the pid; whichever wait call reaps the
 * child sets that pid to -1, so a child that has ended must not be waited for again.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "support/test_support.h"

namespace testing_support {

namespace {

int status_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

ChildProcess child_start(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::map<std::string, std::string>& env,
                         const std::string& out_path, const std::string& err_path) {
  ChildProcess child{-1, out_path, err_path};
  child.pid = fork();
  if (child.pid < 0) throw std::runtime_error("fork failed");
  if (child.pid > 0) return child;
  int in = open("/dev/null", O_RDONLY);
  int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // This runs in the child, so a failure leaves through _exit, which skips the atexit handlers and
  // stdio buffers copied from the parent; the parent sees exit status 126.
  if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
    _exit(126);
  exec_in_child(argv, cwd, env);
}

int child_wait(ChildProcess& child) {
  int status = 0;
  if (waitpid(child.pid, &status, 0) != child.pid) throw std::runtime_error("waitpid failed");
  child.pid = -1;
  return status_of(status);
}

std::optional<int> child_poll(ChildProcess& child) {
  int status = 0;
  pid_t ended = waitpid(child.pid, &status, WNOHANG);
  if (ended == 0) return std::nullopt;
  if (ended != child.pid) throw std::runtime_error("waitpid failed");
  child.pid = -1;
  return status_of(status);
}

}  // namespace testing_support
