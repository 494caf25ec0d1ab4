// The seam under the areas: every open, read, write, truncation, link,
// unlink and lock of an area goes through the FileSystem it was opened
// with, as LevelDB's files go through its Env. The program uses the real
// one; a test hands an area one that fails as a full disk, a file system
// without hard links or a process killed in the middle of a write would
// (msgapi/testing/faulty_file_system.h).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "settings/file_lock.h"

// Each call is complete or failed, with errno set. Descriptors are closed
// with close(2) (FileDescriptor in file_io.h).
struct FileSystem {
  virtual ~FileSystem() = default;

  // As open(2): a descriptor or -1. With O_TMPFILE, an unnamed file of the
  // directory `path`.
  virtual int open(const std::string& path, int flags, mode_t mode = 0) const = 0;

  // Up to `size` bytes from `offset`, fewer only where the file ends. The
  // count read, or -1.
  virtual int64_t read_at(int fd, void* data, size_t size, uint64_t offset) const = 0;

  // All of the bytes at `offset`, or false. `indivisible`: a write the
  // kernel never splits when a process is killed (one small write inside
  // one page, such as a base header).
  virtual bool write_at(int fd, const void* data, size_t size, uint64_t offset,
                        bool indivisible = false) const = 0;

  virtual bool truncate(int fd, uint64_t size) const = 0;

  // Size of an open file, or -1.
  virtual int64_t size(int fd) const = 0;

  // A new name for an existing file; false with EEXIST when `to` exists.
  // A symbolic link `from` is followed, so that /proc/self/fd/N names the
  // unnamed file open as N.
  virtual bool link(const std::string& from, const std::string& to) const = 0;

  virtual bool unlink(const std::string& path) const = 0;

  // The write lock other programs honour on `range` of `fd`, waited for up
  // to `wait` (file_lock_take).
  virtual LockResult lock(int fd, FileLockRange range, std::chrono::milliseconds wait) const = 0;
  virtual void unlock(int fd, FileLockRange range) const = 0;
};

// The kernel's file system, as it is.
const FileSystem& real_file_system();
