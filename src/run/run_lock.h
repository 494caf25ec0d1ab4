// The run lock: one Kelvo run at a time per home directory. Two runs at
// once would read the same newsrc and import every article twice; the
// second run waits a little for the first and otherwise ends without doing
// anything. The lock is an fcntl write lock on the whole of kelvo.lock in
// the home directory, held from before the first job until the program
// ends; the system drops it with the process however that ends.
#pragma once

#include <chrono>
#include <string>

inline constexpr const char* kRunLockName = "kelvo.lock";
inline constexpr std::chrono::seconds kRunLockWait{10};

enum class RunLockResult {
  kTaken,
  kBusy,    // another process held it for the whole wait
  kFailed,  // the file could not be opened or locked; errno tells why
};

struct RunLock {
  int fd = -1;  // open while the lock is held
};

// Takes the lock on `path`, creating the file when it is missing. While
// another process holds it, tries again every tenth of a second up to
// `wait`; `on_wait` is called once, when the first try finds it held.
RunLockResult run_lock_take(const std::string& path, std::chrono::milliseconds wait,
                            void (*on_wait)(), RunLock& lock);

void run_lock_release(RunLock& lock);
