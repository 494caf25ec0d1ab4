#include "settings/file_lock.h"

#include <fcntl.h>

#include <cerrno>
#include <thread>

namespace {

constexpr auto kRetryStep = std::chrono::milliseconds(50);

struct flock lock_of(short type, FileLockRange range) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = range.start;
  lock.l_len = range.length;
  return lock;
}

LockResult try_once(int fd, FileLockRange range) {
  struct flock lock = lock_of(F_WRLCK, range);
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return LockResult::kTaken;
  if (errno == EAGAIN || errno == EACCES || errno == EINTR) return LockResult::kBusy;
  return LockResult::kFailed;
}

}  // namespace

LockResult file_lock_take(int fd, FileLockRange range, std::chrono::milliseconds wait,
                          void (*on_wait)()) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  LockResult result = try_once(fd, range);
  if (result == LockResult::kBusy && on_wait != nullptr) on_wait();
  while (result == LockResult::kBusy && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kRetryStep);
    result = try_once(fd, range);
  }
  return result;
}

void file_lock_release(int fd, FileLockRange range) {
  struct flock lock = lock_of(F_UNLCK, range);
  fcntl(fd, F_OFD_SETLK, &lock);
}
