// A file system for tests that fails as the real ones do: the real one
// underneath, with the faults a test switches on, also in the middle of
// what an open area does.
#pragma once

#include <atomic>
#include <cstdint>

#include "msgapi/file_system.h"

namespace area_testing {

struct FaultyFileSystem final : FileSystem {
  // When not negative: the number of bytes that writes may still put on
  // disk. A write that runs past it stores only its head (or nothing, for
  // a write marked indivisible) and fails, and so does every later write,
  // truncation, link, unlink and creation of a file: the state a killed
  // process leaves behind. Writes use it up.
  // Atomic, for a batch of *.MSG messages whose files a thread writes ahead.
  mutable std::atomic<int64_t> write_budget = -1;
  // False: no hard links (vfat, some network shares), hence no unnamed
  // files, which get their name by a link.
  bool hard_links = true;
  // Every write and every creation of a file or a name fails with ENOSPC.
  bool disk_full = false;
  // When not negative: how many more links the directories take; then
  // each fails with ENOSPC, as in a directory that can grow no more.
  mutable std::atomic<int> links_left = -1;

  int open(const std::string& path, int flags, mode_t mode) const override;
  int64_t read_at(int fd, void* data, size_t size, uint64_t offset) const override;
  bool write_at(int fd, const void* data, size_t size, uint64_t offset,
                bool indivisible = false) const override;
  bool truncate(int fd, uint64_t size) const override;
  int64_t size(int fd) const override;
  bool link(const std::string& from, const std::string& to) const override;
  bool unlink(const std::string& path) const override;
  LockResult lock(int fd, FileLockRange range, std::chrono::milliseconds wait) const override;
  void unlock(int fd, FileLockRange range) const override;

 private:
  bool killed() const { return write_budget == 0; }
  // How many of `size` bytes the budget lets through.
  size_t granted(size_t size, bool indivisible) const;
};

}  // namespace area_testing
