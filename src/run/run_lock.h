// The run lock: one Kelvo run at a time per home directory. Two runs at
// once would read the same newsrc and import every article twice; the
// second run waits a little for the first and otherwise ends without doing
// anything. The lock is an fcntl write lock on the whole of kelvo.lock in
// the home directory, held from before the first job until the program
// ends; the system drops it with the process however that ends.
#pragma once

#include <chrono>
#include <string>

#include "settings/file_lock.h"

inline constexpr const char* kRunLockName = "kelvo.lock";
inline constexpr std::chrono::seconds kRunLockWait{10};

struct RunLock {
  int fd = -1;  // open while the lock is held
};

// Takes the lock on `path`, creating the file when it is missing, and
// waits for another holder as file_lock_take does. kFailed also when the
// file cannot be opened; errno tells why.
LockResult run_lock_take(const std::string& path, std::chrono::milliseconds wait,
                         void (*on_wait)(), RunLock& lock);

void run_lock_release(RunLock& lock);
