/*
 * Writes new contents under a temporary name and renames that file over the target. The order is
 * open, write to the stream, close, rename; a discard may end it before the rename.
 * ReplacementFile carries the state between the calls: a null stream means closed, an empty
 * temporary name means there is nothing left to remove. A failing step removes the temporary file
 * itself.
 */
#include "settings/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

mode_t replacement_mode(const std::string& target) {
  struct stat info;
  if (stat(target.c_str(), &info) == 0) return info.st_mode & 07777;
  // The umask can only be read by setting it, so it is put back at once; under 022 a new file gets
  // 0644.
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

void sync_directory(const std::string& path) {
  int fd = open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// The file is gone whatever else failed; errno stays that of the failure.
void remove_temporary(ReplacementFile& file) {
  int saved = errno;
  if (!file.temporary.empty()) unlink(file.temporary.c_str());
  file.temporary.clear();
  errno = saved;
}

// Gives the temporary file open on `fd` the target's permissions and a stream.
bool take_descriptor(int fd, ReplacementFile& file) {
  if (fd < 0) {
    // Nothing was created here, so whatever bears that name must not be unlinked later.
    file.temporary.clear();
    return false;
  }
  bool ready = fchmod(fd, replacement_mode(file.target)) == 0 &&
               (file.stream = fdopen(fd, "w")) != nullptr;
  if (!ready) {
    close(fd);
    remove_temporary(file);
    return false;
  }
  return true;
}

}  // namespace

bool replacement_file_open(const std::string& target, bool synced, ReplacementFile& file) {
  file = ReplacementFile{target, target + ".XXXXXX", nullptr, synced};
  return take_descriptor(mkstemp(file.temporary.data()), file);
}

bool replacement_file_open_as(const std::string& target, const std::string& temporary, bool synced,
                              ReplacementFile& file) {
  file = ReplacementFile{target, temporary, nullptr, synced};
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
  return take_descriptor(open(temporary.c_str(), flags, 0600), file);
}

bool replacement_file_close(ReplacementFile& file) {
  bool written = std::fflush(file.stream) == 0 && std::ferror(file.stream) == 0;
  // fsync covers only what has reached the kernel, hence the fflush before it.
  if (written && file.synced) written = fsync(fileno(file.stream)) == 0;
  if (std::fclose(file.stream) != 0) written = false;
  file.stream = nullptr;
  if (!written) remove_temporary(file);
  return written;
}

bool replacement_file_rename(ReplacementFile& file) {
  if (std::rename(file.temporary.c_str(), file.target.c_str()) != 0) {
    remove_temporary(file);
    return false;
  }
  // The temporary name no longer exists; with it cleared, a later discard has nothing to unlink.
  file.temporary.clear();
  if (file.synced) sync_directory(file.target);
  return true;
}

void replacement_file_discard(ReplacementFile& file) {
  if (file.stream != nullptr) std::fclose(file.stream);
  file.stream = nullptr;
  remove_temporary(file);
}
