// The file handling that the area kinds with a fixed set of files (Squish,
// JAM) share: finding a file in either case, making one, opening it for
// writing where that is allowed, and the statuses of failed reads, writes
// and locks.
#pragma once

#include <cstdint>
#include <string>

#include "msgapi/area_handle.h"
#include "msgapi/file_io.h"
#include "msgapi/file_system.h"
#include "msgapi/status.h"

// `base` + the extension as it exists: lower case first (what Linux
// programs use), then upper case; "" when neither does.
std::string existing_area_file(const std::string& base, const char* lower_extension);

// Makes the file when it is missing, leaving an existing one as it is.
MsgApiStatus create_empty_file(const FileSystem& files, const std::string& path);

// Gives `path` the bytes as a file that appears whole or not at all, and
// only when no other program made it first (which counts as success).
// `temp_name` names the temporary file where one is needed.
MsgApiStatus publish_fresh_file(const FileSystem& files, const std::string& path, const std::string& bytes,
                                std::string (*temp_name)());

// Opens read-write when `*writable` is set and writing is allowed, else
// read-only (and then clears `*writable`).
MsgApiStatus open_area_file(const FileSystem& files, const std::string& path, FileDescriptor& fd, bool* writable);

// A read that failed outright (a short one is left to the decoder).
MsgApiStatus read_failed(const std::string& path, uint64_t offset);
MsgApiStatus write_failed(const std::string& path, uint64_t offset);
MsgApiStatus lock_status(LockResult result, const std::string& path);

// Holds the area's lock on `range` of `fd` for one modifying operation,
// unless the caller has locked the whole area already; `status` says
// whether it was had.
struct AreaUpdateLock {
  MsgArea& area;
  int fd;
  FileLockRange range;
  bool taken = false;
  MsgApiStatus status;
  AreaUpdateLock(MsgArea& area, int fd, FileLockRange range, const std::string& path);
  ~AreaUpdateLock();
  AreaUpdateLock(const AreaUpdateLock&) = delete;
  AreaUpdateLock& operator=(const AreaUpdateLock&) = delete;
};
