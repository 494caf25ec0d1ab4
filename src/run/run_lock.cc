#include "run/run_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "settings/home_file.h"

LockResult run_lock_take(const std::string& path, std::chrono::milliseconds wait,
                         void (*on_wait)(), RunLock& lock) {
  int fd = home_file_open(path, O_RDWR, 0666);
  if (fd < 0) return LockResult::kFailed;
  LockResult result = file_lock_take(fd, FileLockRange{}, wait, on_wait);
  if (result != LockResult::kTaken) {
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
