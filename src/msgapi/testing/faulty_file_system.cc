#include "msgapi/testing/faulty_file_system.h"

#include <fcntl.h>

#include <cerrno>

namespace area_testing {

namespace {

const FileSystem& real() { return real_file_system(); }

bool fail(int error) {
  errno = error;
  return false;
}

int fail_open(int error) {
  errno = error;
  return -1;
}

}  // namespace

size_t FaultyFileSystem::granted(size_t size, bool indivisible) const {
  int64_t budget = write_budget;
  if (budget < 0) return size;
  if (static_cast<uint64_t>(budget) >= size) {
    write_budget = budget - static_cast<int64_t>(size);
    return size;
  }
  size_t head = indivisible ? 0 : static_cast<size_t>(budget);
  write_budget = 0;
  return head;
}

int FaultyFileSystem::open(const std::string& path, int flags, mode_t mode) const {
  bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
  bool creates = unnamed || (flags & O_CREAT) != 0;
  if (unnamed && !hard_links) return fail_open(EOPNOTSUPP);
  if (creates && killed()) return fail_open(EIO);
  if (creates && disk_full) return fail_open(ENOSPC);
  return real().open(path, flags, mode);
}

int64_t FaultyFileSystem::read_at(int fd, void* data, size_t size, uint64_t offset) const {
  return real().read_at(fd, data, size, offset);
}

bool FaultyFileSystem::write_at(int fd, const void* data, size_t size, uint64_t offset,
                                bool indivisible) const {
  if (size == 0) return true;
  if (disk_full) return fail(ENOSPC);
  if (killed()) return fail(EIO);
  size_t allowed = granted(size, indivisible);
  if (!real().write_at(fd, data, allowed, offset, indivisible)) return false;
  return allowed == size || fail(EIO);
}

bool FaultyFileSystem::truncate(int fd, uint64_t size) const {
  if (killed()) return fail(EIO);
  return real().truncate(fd, size);
}

int64_t FaultyFileSystem::size(int fd) const { return real().size(fd); }

bool FaultyFileSystem::link(const std::string& from, const std::string& to) const {
  if (killed()) return fail(EIO);
  if (!hard_links) return fail(EPERM);
  if (disk_full) return fail(ENOSPC);
  if (links_left >= 0 && links_left-- == 0) {
    links_left = 0;
    return fail(ENOSPC);
  }
  return real().link(from, to);
}

bool FaultyFileSystem::unlink(const std::string& path) const {
  if (killed()) return fail(EIO);
  return real().unlink(path);
}

LockResult FaultyFileSystem::lock(int fd, FileLockRange range, std::chrono::milliseconds wait) const {
  return real().lock(fd, range, wait);
}

void FaultyFileSystem::unlock(int fd, FileLockRange range) const { real().unlock(fd, range); }

}  // namespace area_testing
