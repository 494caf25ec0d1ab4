// The few file operations the areas are built from, each complete or
// failed: whole-range reads and writes at an offset, truncation, links,
// directories. Every write of the library goes through here, so that a test
// can cut the writes short at any byte, as a killed process would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Test seam. When not negative: the number of bytes that writes may still
// put on disk. A write that runs past it stores only its head (or nothing,
// for a write marked indivisible), fails, and so does every later write,
// truncation, link and unlink: the state a killed process leaves behind.
extern int64_t file_io_write_budget;

// Test seam: when set, link() behaves as on a file system without hard
// links (EPERM).
extern bool file_io_no_hard_links;

// False on a short read or an error.
bool read_all_at(int fd, void* data, size_t size, uint64_t offset);

// Up to `size` bytes: fewer only where the file ends. The count read, or -1
// on an error.
int64_t read_up_to_at(int fd, void* data, size_t size, uint64_t offset);

// `indivisible`: a write the kernel never splits when a process is killed
// (one small write inside one page, such as a base header).
bool write_all_at(int fd, const void* data, size_t size, uint64_t offset,
                  bool indivisible = false);

bool truncate_file(int fd, uint64_t size);

// Size of an open file, or -1.
int64_t file_size(int fd);

// A new name for an existing file; fails (errno EEXIST) when the name exists.
bool link_file(const std::string& from, const std::string& to);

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

bool unnamed_file_write(const std::string& dir, std::string (*fallback_name)(),
                        const std::string& bytes, UnnamedFile* file);

// Gives the file the name `path`, which must not exist yet (else false with
// errno EEXIST). Where the file system has no hard links (vfat, some network
// shares) `path` is created exclusively and written instead.
bool unnamed_file_publish(UnnamedFile& file, const std::string& path);

// Removes what is left of the file under its temporary name.
void unnamed_file_discard(UnnamedFile& file);

bool unlink_file(const std::string& path);

// The directory and every missing parent. True when it exists afterwards.
bool make_directories(const std::string& path);

// The directory part of a path ("" when it has none).
std::string parent_directory(const std::string& path);
