#include "msgapi/unnamed_files_ahead.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "msgapi/file_io.h"

UnnamedFilesAhead::UnnamedFilesAhead(const FileSystem& under, std::string dir)
    : under_(under), dir_(std::move(dir)), opener_(&UnnamedFilesAhead::open_ahead, this) {}

UnnamedFilesAhead::~UnnamedFilesAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  opener_.join();
  for (int fd : ready_) close(fd);
}

// Fills up once half are taken, a run of opens at a time, so that the two
// threads wake each other seldom.
void UnnamedFilesAhead::open_ahead() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] {
      return stopping_ || (!failed_ && ready_.size() <= kUnnamedFilesAhead / 2);
    });
    if (stopping_) return;
    size_t wanted = kUnnamedFilesAhead - ready_.size();
    lock.unlock();
    std::vector<int> opened;
    bool failed = false;
    while (opened.size() < wanted && !failed) {
      int fd = under_.open(dir_, kUnnamedFileFlags, kUnnamedFileMode);
      if (fd >= 0) opened.push_back(fd);
      failed = fd < 0;
    }
    lock.lock();
    ready_.insert(ready_.end(), opened.begin(), opened.end());
    failed_ = failed;
    changed_.notify_all();
  }
}

int UnnamedFilesAhead::open(const std::string& path, int flags, mode_t mode) const {
  if (path == dir_ && flags == kUnnamedFileFlags && mode == kUnnamedFileMode) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !ready_.empty() || failed_; });
    if (!ready_.empty()) {
      int fd = ready_.front();
      ready_.pop_front();
      if (ready_.size() == kUnnamedFilesAhead / 2) changed_.notify_all();
      return fd;
    }
    // This open meets the failure itself; the thread tries again after it
    // (a directory still to be made is there by then).
    failed_ = false;
    lock.unlock();
    int fd = under_.open(path, flags, mode);
    changed_.notify_all();
    return fd;
  }
  return under_.open(path, flags, mode);
}

int64_t UnnamedFilesAhead::read_at(int fd, void* data, size_t size, uint64_t offset) const {
  return under_.read_at(fd, data, size, offset);
}

bool UnnamedFilesAhead::write_at(int fd, const void* data, size_t size, uint64_t offset,
                                 bool indivisible) const {
  return under_.write_at(fd, data, size, offset, indivisible);
}

bool UnnamedFilesAhead::truncate(int fd, uint64_t size) const { return under_.truncate(fd, size); }

int64_t UnnamedFilesAhead::size(int fd) const { return under_.size(fd); }

bool UnnamedFilesAhead::link(const std::string& from, const std::string& to) const {
  return under_.link(from, to);
}

bool UnnamedFilesAhead::unlink(const std::string& path) const { return under_.unlink(path); }

LockResult UnnamedFilesAhead::lock(int fd, FileLockRange range,
                                   std::chrono::milliseconds wait) const {
  return under_.lock(fd, range, wait);
}

void UnnamedFilesAhead::unlock(int fd, FileLockRange range) const { under_.unlock(fd, range); }
