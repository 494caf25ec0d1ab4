/*
 * Wraps the POSIX file calls so that each either does its whole job or reports failure, retrying
 * interrupted and partial transfers. Writes, truncations, links and unlinks consult one
 * process-wide write budget, which is how a test stops them at a chosen byte. On top of these
 * stands the unnamed file: written first, then published under its name, then discarded, in that
 * order.
 */
#include "msgapi/file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int64_t file_io_write_budget = -1;
bool file_io_no_hard_links = false;

namespace {

// How many of `size` bytes the budget lets through; 0 once it is spent.
size_t granted_bytes(size_t size, bool indivisible) {
  if (file_io_write_budget < 0) return size;
  if (static_cast<uint64_t>(file_io_write_budget) >= size) {
    file_io_write_budget -= static_cast<int64_t>(size);
    return size;
  }
  // With 5 bytes left, a write of 3 leaves 2; a following write of 4 is granted 2 and spends the
  // budget, or is granted none if indivisible. Zero is a lasting state, since budget_spent() then
  // turns later operations away.
  size_t head = indivisible ? 0 : static_cast<size_t>(file_io_write_budget);
  file_io_write_budget = 0;
  return head;
}

bool budget_spent() { return file_io_write_budget == 0; }

}  // namespace

int64_t read_up_to_at(int fd, void* data, size_t size, uint64_t offset) {
  char* p = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    // End of file: the count so far is returned, which read_all_at takes as a failure when it is
    // short of `size`.
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool read_all_at(int fd, void* data, size_t size, uint64_t offset) {
  return read_up_to_at(fd, data, size, offset) == static_cast<int64_t>(size);
}

bool write_all_at(int fd, const void* data, size_t size, uint64_t offset, bool indivisible) {
  // Nothing to store, so this succeeds even when the budget is spent.
  if (size == 0) return true;
  if (budget_spent()) return false;
  size_t allowed = granted_bytes(size, indivisible);
  const char* p = static_cast<const char*>(data);
  size_t left = allowed;
  while (left > 0) {
    ssize_t n = pwrite(fd, p, left, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  // A write cut by the budget has put its head on disk by now but still reports failure.
  return allowed == size;
}

bool truncate_file(int fd, uint64_t size) {
  if (budget_spent()) return false;
  return ftruncate(fd, static_cast<off_t>(size)) == 0;
}

int64_t file_size(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

bool link_file(const std::string& from, const std::string& to) {
  if (budget_spent()) return false;
  if (file_io_no_hard_links) {
    errno = EPERM;
    return false;
  }
  return link(from.c_str(), to.c_str()) == 0;
}

namespace {

// Exclusive creation of `path` with the bytes, where no link can be made.
bool create_exclusive(const std::string& path, const std::string& bytes) {
  FileDescriptor fd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.fd < 0) return false;
  if (write_all_at(fd.fd, bytes.data(), bytes.size(), 0)) return true;
  // unlink may overwrite errno, and the caller should see why the write failed.
  int write_errno = errno;
  unlink(path.c_str());
  errno = write_errno;
  return false;
}

// The errors taken to mean that the file system cannot link at all, as opposed to this one link
// failing; only these justify writing `path` directly.
bool no_hard_links(int err) { return err == EPERM || err == EOPNOTSUPP || err == ENOSYS; }

bool write_named_temporary(UnnamedFile* file) {
  file->fd.reset(open(file->temp_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  return file->fd.fd >= 0 && write_all_at(file->fd.fd, file->bytes.data(), file->bytes.size(), 0);
}

}  // namespace

bool unnamed_file_write(const std::string& dir, std::string (*fallback_name)(),
                        const std::string& bytes, UnnamedFile* file) {
  file->dir = dir.empty() ? "." : dir;
  // Kept because publishing may have to write the content a second time, under the final name.
  file->bytes = bytes;
  file->temp_path.clear();
  file->fd.reset(file_io_no_hard_links ? -1
                                       : open(file->dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
  // A failed write ends here without a fallback; only a failed open leads to the named temporary
  // file.
  if (file->fd.fd >= 0) return write_all_at(file->fd.fd, bytes.data(), bytes.size(), 0);
  file->temp_path = file->dir + "/" + fallback_name();
  return write_named_temporary(file);
}

bool unnamed_file_publish(UnnamedFile& file, const std::string& path) {
  if (budget_spent()) return false;
  if (file.temp_path.empty()) {
    std::string self = "/proc/self/fd/" + std::to_string(file.fd.fd);
    // The /proc entry is a symbolic link to the open file. AT_SYMLINK_FOLLOW makes the new name
    // refer to that file instead of to the /proc entry.
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    // The name is taken, so no other way of creating it may be tried.
    if (errno == EEXIST) return false;
    if (!no_hard_links(errno) && access("/proc/self/fd", F_OK) == 0) return false;
    return create_exclusive(path, file.bytes);  // no /proc, or no links here
  }
  if (link_file(file.temp_path, path)) return true;
  if (!no_hard_links(errno)) return false;
  return create_exclusive(path, file.bytes);
}

// Needed after a successful publish too: link_file adds a second name and leaves the temporary one
// in place. An unnamed file that was never published vanishes with the close.
void unnamed_file_discard(UnnamedFile& file) {
  file.fd.reset();
  if (!file.temp_path.empty()) unlink_file(file.temp_path);
}

bool unlink_file(const std::string& path) {
  if (budget_spent()) return false;
  return unlink(path.c_str()) == 0;
}

bool make_directories(const std::string& path) {
  struct stat st;
  if (path.empty()) return true;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string parent = parent_directory(path);
  if (!parent.empty() && parent != path && !make_directories(parent)) return false;
  // EEXIST counts as success because another process may create the directory between the stat and
  // the mkdir.
  return mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

std::string parent_directory(const std::string& path) {
  // Trailing slashes are passed over first: in "a/b/c/" the last other character is at 4, the
  // slash before it at 3, and the result is "a/b".
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return "";
  size_t slash = path.find_last_of('/', end);
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

FileDescriptor::~FileDescriptor() { reset(); }

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this check a self-move would close the descriptor and lose it.
  if (this != &other) {
    reset(other.fd);
    other.fd = -1;
  }
  return *this;
}

void FileDescriptor::reset(int f) {
  if (fd >= 0) close(fd);
  fd = f;
}
