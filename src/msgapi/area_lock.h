// The lock that every Squish program on Linux takes on a base: a write lock
// on byte 0 of the .sqd, as an fcntl record lock. It is taken as an
// open-file-description lock, which conflicts with the classic record locks
// of the other programs but, unlike them, is not dropped when some other
// descriptor of the same file is closed in this process.
#pragma once

// How long a lock attempt waits for another holder, in milliseconds. Other
// implementations give up after about five seconds; tests shorten it.
extern int area_lock_wait_ms;

enum class LockResult { kTaken, kBusy, kFailed };

// Waits up to area_lock_wait_ms for the lock on `fd` (open read-write).
LockResult area_lock_take(int fd);
void area_lock_release(int fd);
