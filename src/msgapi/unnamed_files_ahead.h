// The file system of an area that one thread fills with new messages: the
// unnamed files that new messages of its directory are written into
// (unnamed_file_write) are opened ahead by a thread of their own, so that
// making each message's inode no longer adds to the time of the thread
// that writes and links them. Every other call goes to the file system
// underneath, as does the open after the thread met a failure; the thread
// tries again after that one. An
// unnamed file left over vanishes with its descriptor, and with a killed
// process: nothing of it is ever seen in the directory.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "msgapi/file_system.h"

// The most unnamed files kept open ahead: a batch's worth.
inline constexpr size_t kUnnamedFilesAhead = 100;

class UnnamedFilesAhead final : public FileSystem {
 public:
  // `dir` as the area's directory is named to the calls.
  UnnamedFilesAhead(const FileSystem& under, std::string dir);
  ~UnnamedFilesAhead() override;
  UnnamedFilesAhead(const UnnamedFilesAhead&) = delete;
  UnnamedFilesAhead& operator=(const UnnamedFilesAhead&) = delete;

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
  void open_ahead();

  const FileSystem& under_;
  const std::string dir_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::deque<int> ready_;
  mutable bool failed_ = false;  // the thread's last open failed
  bool stopping_ = false;
  std::thread opener_;
};
