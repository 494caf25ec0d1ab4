#include "msgapi/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

namespace {

struct RealFileSystem final : FileSystem {
  int open(const std::string& path, int flags, mode_t mode) const override {
    return ::open(path.c_str(), flags, mode);
  }

  int64_t read_at(int fd, void* data, size_t size, uint64_t offset) const override {
    char* p = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
      ssize_t n = pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
  }

  bool write_at(int fd, const void* data, size_t size, uint64_t offset, bool) const override {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      ssize_t n = pwrite(fd, p, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      size -= static_cast<size_t>(n);
      offset += static_cast<uint64_t>(n);
    }
    return true;
  }

  bool truncate(int fd, uint64_t size) const override {
    return ftruncate(fd, static_cast<off_t>(size)) == 0;
  }

  int64_t size(int fd) const override {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    return st.st_size;
  }

  // An open file named through /proc is linked by its descriptor where the
  // kernel lets this process (one that opened the file itself, from Linux
  // 6.10 on): that spares the walk through /proc, a sixth of the link.
  bool link(const std::string& from, const std::string& to) const override {
    if (std::optional<int> fd = descriptor_named(from)) {
      if (linkat(*fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) return true;
      if (errno == EEXIST) return false;
    }
    return linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0;
  }

  static std::optional<int> descriptor_named(const std::string& path) {
    constexpr std::string_view kOwnDescriptors = "/proc/self/fd/";
    if (!path.starts_with(kOwnDescriptors)) return std::nullopt;
    std::string_view digits = std::string_view(path).substr(kOwnDescriptors.size());
    int fd = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
    if (error != std::errc() || end != digits.data() + digits.size() || fd < 0) return std::nullopt;
    return fd;
  }

  bool unlink(const std::string& path) const override { return ::unlink(path.c_str()) == 0; }

  LockResult lock(int fd, FileLockRange range, std::chrono::milliseconds wait) const override {
    return file_lock_take(fd, range, wait);
  }

  void unlock(int fd, FileLockRange range) const override { file_lock_release(fd, range); }
};

const RealFileSystem kRealFileSystem;

}  // namespace

const FileSystem& real_file_system() { return kRealFileSystem; }
