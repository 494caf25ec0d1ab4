// fcntl write locks waited for: the one loop of taking a lock that another
// process may hold for a while, shared by the run lock and the area locks.
// Each lock is an open-file-description lock, which conflicts with the
// classic record locks of other programs but, unlike them, is not dropped
// when some other descriptor of the same file is closed in this process.
#pragma once

#include <sys/types.h>

#include <chrono>

enum class LockResult {
  kTaken,
  kBusy,    // another process held it for the whole wait
  kFailed,  // the file could not be locked; errno tells why
};

// The bytes locked; a length of 0 reaches to the end of the file, however
// far it grows.
struct FileLockRange {
  off_t start = 0;
  off_t length = 0;
};

// Takes the write lock on `range` of `fd` (open for writing). While another
// process holds it, tries again every twentieth of a second up to `wait`;
// `on_wait`, when given, is called once, when the first try finds it held.
LockResult file_lock_take(int fd, FileLockRange range, std::chrono::milliseconds wait,
                          void (*on_wait)() = nullptr);

void file_lock_release(int fd, FileLockRange range);
