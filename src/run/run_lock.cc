/*
 * Opens the lock file, then repeats a non-blocking lock request until it succeeds, fails outright
 * or the wait runs out. The caller's RunLock gets the descriptor only on success.
 */
#include "run/run_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace {

constexpr auto kRetryStep = std::chrono::milliseconds(100);

struct flock whole_file(short type) {
  // Start and length 0 from SEEK_SET cover the file to its end, however long, and F_OFD_SETLK
  // demands the zero l_pid.
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

RunLockResult try_once(int fd) {
  struct flock lock = whole_file(F_WRLCK);
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return RunLockResult::kTaken;
  if (errno == EAGAIN || errno == EACCES || errno == EINTR) return RunLockResult::kBusy;
  return RunLockResult::kFailed;
}

RunLockResult wait_for_lock(int fd, std::chrono::milliseconds wait, void (*on_wait)()) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  RunLockResult result = try_once(fd);
  if (result == RunLockResult::kBusy && on_wait != nullptr) on_wait();
  // A wait of zero still gets the one try made above.
  while (result == RunLockResult::kBusy && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kRetryStep);
    result = try_once(fd);
  }
  return result;
}

}  // namespace

RunLockResult run_lock_take(const std::string& path, std::chrono::milliseconds wait,
                            void (*on_wait)(), RunLock& lock) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return RunLockResult::kFailed;
  RunLockResult result = wait_for_lock(fd, wait, on_wait);
  if (result != RunLockResult::kTaken) {
    // close() may change errno, which explains a kFailed to the caller.
    int error = errno;
    close(fd);
    errno = error;
    return result;
  }
  lock.fd = fd;
  return result;
}

void run_lock_release(RunLock& lock) {
  // The lock belongs to the open file, so closing it gives the lock up.
  if (lock.fd >= 0) close(lock.fd);
  lock.fd = -1;
}
