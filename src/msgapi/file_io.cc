#include "msgapi/file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool read_all_at(const FileSystem& files, int fd, void* data, size_t size, uint64_t offset) {
  return files.read_at(fd, data, size, offset) == static_cast<int64_t>(size);
}

namespace {

// Exclusive creation of `path` with the bytes, where no link can be made.
bool create_exclusive(const FileSystem& files, const std::string& path, const std::string& bytes) {
  FileDescriptor fd(files.open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.fd < 0) return false;
  if (files.write_at(fd.fd, bytes.data(), bytes.size(), 0)) return true;
  int write_errno = errno;
  files.unlink(path);
  errno = write_errno;
  return false;
}

// The errors taken to mean that the file system cannot link at all, as opposed to this one link
// failing; only these justify writing `path` directly.
bool no_hard_links(int err) { return err == EPERM || err == EOPNOTSUPP || err == ENOSYS; }

bool write_named_temporary(const FileSystem& files, UnnamedFile* file) {
  file->fd.reset(files.open(file->temp_path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  return file->fd.fd >= 0 && files.write_at(file->fd.fd, file->bytes.data(), file->bytes.size(), 0);
}

}  // namespace

bool unnamed_file_write(const FileSystem& files, const std::string& dir,
                        std::string (*fallback_name)(), const std::string& bytes,
                        UnnamedFile* file) {
  file->dir = dir.empty() ? "." : dir;
  file->bytes = bytes;
  file->temp_path.clear();
  file->fd.reset(files.open(file->dir, kUnnamedFileFlags, kUnnamedFileMode));
  if (file->fd.fd >= 0) return files.write_at(file->fd.fd, bytes.data(), bytes.size(), 0);
  file->temp_path = file->dir + "/" + fallback_name();
  return write_named_temporary(files, file);
}

bool unnamed_file_publish(const FileSystem& files, UnnamedFile& file, const std::string& path) {
  if (file.temp_path.empty()) {
    std::string self = "/proc/self/fd/" + std::to_string(file.fd.fd);
    if (files.link(self, path)) return true;
    if (errno == EEXIST) return false;
    if (!no_hard_links(errno) && access("/proc/self/fd", F_OK) == 0) return false;
    return create_exclusive(files, path, file.bytes);  // no /proc, or no links here
  }
  if (files.link(file.temp_path, path)) return true;
  if (!no_hard_links(errno)) return false;
  return create_exclusive(files, path, file.bytes);
}

void unnamed_file_discard(const FileSystem& files, UnnamedFile& file) {
  file.fd.reset();
  if (!file.temp_path.empty()) files.unlink(file.temp_path);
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
