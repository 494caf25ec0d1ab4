// What the areas build from the calls of their FileSystem: whole reads,
// files written completely before they get their name, directories, and
// descriptors that close themselves.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "msgapi/file_system.h"

// False on a short read or an error.
bool read_all_at(const FileSystem& files, int fd, void* data, size_t size, uint64_t offset);

// Closes on destruction.
struct FileDescriptor {
  int fd = -1;
  FileDescriptor() = default;
  explicit FileDescriptor(int f) : fd(f) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd(other.fd) { other.fd = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  void reset(int f = -1);
};

// A file written completely before it gets its name, so that no reader
// ever sees part of it. It is an unnamed file of the directory (O_TMPFILE),
// which a killed writer leaves no trace of; where the file system has none,
// a hidden file in the same directory, named by `fallback_name` (called only
// then).
struct UnnamedFile {
  FileDescriptor fd;
  std::string dir;
  std::string temp_path;  // "" for an unnamed file
  std::string bytes;
};

// How the unnamed file is opened: FileSystem::open(dir, these, 0666).
inline constexpr int kUnnamedFileFlags = O_TMPFILE | O_RDWR | O_CLOEXEC;
inline constexpr mode_t kUnnamedFileMode = 0666;

bool unnamed_file_write(const FileSystem& files, const std::string& dir,
                        std::string (*fallback_name)(), const std::string& bytes,
                        UnnamedFile* file);

// Gives the file the name `path`, which must not exist yet (else false with
// errno EEXIST). Where the file system has no hard links (vfat, some network
// shares) `path` is created exclusively and written instead.
bool unnamed_file_publish(const FileSystem& files, UnnamedFile& file, const std::string& path);

// Removes what is left of the file under its temporary name.
void unnamed_file_discard(const FileSystem& files, UnnamedFile& file);

// The directory and every missing parent. True when it exists afterwards.
bool make_directories(const std::string& path);

// The directory part of a path ("" when it has none).
std::string parent_directory(const std::string& path);
