#include "settings/home_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether the link at `path` is the folder owner's own.
bool link_of_folder_owner(const std::string& path) {
  struct stat link;
  struct stat folder;
  if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return false;
  if (stat(folder_of(path).c_str(), &folder) != 0) return false;
  return link.st_uid == folder.st_uid;
}

}  // namespace

int home_file_create(const std::string& path, mode_t mode) {
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  return open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

int home_file_open(const std::string& path, int flags, mode_t mode) {
  return open(path.c_str(), flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
}

int home_file_append(const std::string& path, mode_t mode) {
  constexpr int kAppend = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
  int fd = open(path.c_str(), kAppend | O_NOFOLLOW, mode);
  if (fd >= 0 || errno != ELOOP) return fd;
  if (!link_of_folder_owner(path)) {
    errno = ELOOP;
    return -1;
  }
  return open(path.c_str(), kAppend, mode);
}
