#include "msgapi/area_files.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kFileMode = 0666;

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string upper_case(const char* text) {
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

}  // namespace

std::string existing_area_file(const std::string& base, const char* lower_extension) {
  if (exists(base + lower_extension)) return base + lower_extension;
  std::string upper = base + upper_case(lower_extension);
  if (exists(upper)) return upper;
  return "";
}

MsgApiStatus create_empty_file(const FileSystem& files, const std::string& path) {
  FileDescriptor file(files.open(path, O_RDWR | O_CREAT | O_CLOEXEC, kFileMode));
  return file.fd < 0 ? status_from_errno(errno, path) : status_ok();
}

MsgApiStatus publish_fresh_file(const FileSystem& files, const std::string& path, const std::string& bytes,
                                std::string (*temp_name)()) {
  UnnamedFile file;
  bool written = unnamed_file_write(files, parent_directory(path), temp_name, bytes, &file);
  int publish_errno = 0;
  bool published = written && unnamed_file_publish(files, file, path);
  if (!published) publish_errno = errno;
  unnamed_file_discard(files, file);
  if (!written) return status_error(MERR_NODS, path + ": cannot write the fresh header");
  if (!published && publish_errno != EEXIST) return status_from_errno(publish_errno, path);
  return status_ok();
}

MsgApiStatus open_area_file(const FileSystem& files, const std::string& path, FileDescriptor& fd, bool* writable) {
  if (*writable) {
    fd.reset(files.open(path, O_RDWR | O_CLOEXEC));
    if (fd.fd >= 0) return status_ok();
    if (errno != EACCES && errno != EROFS && errno != EPERM) return status_from_errno(errno, path);
  }
  fd.reset(files.open(path, O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return status_from_errno(errno, path);
  *writable = false;
  return status_ok();
}

MsgApiStatus read_failed(const std::string& path, uint64_t offset) {
  return status_error(MERR_BADF, status_place(path, offset) + ": " + std::strerror(errno));
}

MsgApiStatus write_failed(const std::string& path, uint64_t offset) {
  return status_error(MERR_NODS, status_place(path, offset) + ": cannot write");
}

MsgApiStatus lock_status(LockResult result, const std::string& path) {
  if (result == LockResult::kBusy) return status_error(MERR_SHARE, path + ": locked by another process");
  if (result == LockResult::kFailed) return status_error(MERR_BADF, path + ": cannot take the lock");
  return status_ok();
}

AreaUpdateLock::AreaUpdateLock(MsgArea& a, int f, FileLockRange r, const std::string& path)
    : area(a), fd(f), range(r) {
  if (area.locked) return;
  LockResult result = area.files->lock(fd, range, area.lock_wait);
  taken = result == LockResult::kTaken;
  status = lock_status(result, path);
}

AreaUpdateLock::~AreaUpdateLock() {
  if (taken) area.files->unlock(fd, range);
}
