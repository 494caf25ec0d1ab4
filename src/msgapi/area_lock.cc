/*
 * The area lock is taken by polling: a non-blocking attempt is repeated every 50 ms until it
 * succeeds, fails for good or runs past the deadline. Taking and releasing describe the same byte
 * range, so one undoes the other.
 */
#include "msgapi/area_lock.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <thread>

int area_lock_wait_ms = 5000;

namespace {

constexpr auto kRetryStep = std::chrono::milliseconds(50);

struct flock byte_zero(short type) {
  // The zeroed struct also sets l_pid to 0, which open-file-description locks demand.
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  return lock;
}

LockResult try_once(int fd) {
  struct flock lock = byte_zero(F_WRLCK);
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return LockResult::kTaken;
  if (errno == EAGAIN || errno == EACCES || errno == EINTR) return LockResult::kBusy;
  return LockResult::kFailed;
}

}  // namespace

LockResult area_lock_take(int fd) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(area_lock_wait_ms);
  for (;;) {
    LockResult result = try_once(fd);
    // The clock is checked after an attempt, so even a wait of 0 tries once.
    if (result != LockResult::kBusy || std::chrono::steady_clock::now() >= deadline) return result;
    std::this_thread::sleep_for(kRetryStep);
  }
}

void area_lock_release(int fd) {
  struct flock lock = byte_zero(F_UNLCK);
  fcntl(fd, F_OFD_SETLK, &lock);
}
