#include "nntp/authfile.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "settings/ascii.h"

namespace {

constexpr std::string_view kStyleField = ":authinfo";

AuthfileLookup refused(std::string problem) { return AuthfileLookup{std::nullopt, std::move(problem)}; }

// The next line of `bytes` without its LF (or CR LF); `bytes` moves past it.
std::string_view take_line(std::string_view& bytes) {
  size_t end = bytes.find('\n');
  std::string_view line = bytes.substr(0, end);
  // Without an LF `end` is npos, and npos + 1 would wrap to 0: nothing would be removed and
  // authfile_find would loop forever.
  bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Views into the caller's buffer, valid only as long as it is.
struct AuthLine {
  std::string_view host, user, password;
};

std::optional<AuthLine> split_line(std::string_view line) {
  size_t first = line.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  // In news:sysop:se:cr:et the colons found are at 4 and 10, so the password is se:cr:et.
  size_t second = line.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  AuthLine fields{line.substr(0, first), line.substr(first + 1, second - first - 1),
                  line.substr(second + 1)};
  // Comes before the check for empty fields: news:sysop::authinfo leaves an empty password here
  // and is refused.
  if (fields.password.ends_with(kStyleField)) fields.password.remove_suffix(kStyleField.size());
  if (fields.host.empty() || fields.user.empty() || fields.password.empty()) return std::nullopt;
  return fields;
}

std::string describe_mode(mode_t mode) {
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
  return octal;
}

std::optional<std::string> read_open_file(int fd) {
  std::string bytes;
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  // A plain memset of a buffer about to go out of scope could be optimized away.
  explicit_bzero(chunk, sizeof chunk);
  return bytes;
}

// The reason the open file is not to be used, or empty.
std::string access_problem(int fd, const std::string& path) {
  struct stat status {};
  // Asks about the descriptor, not the path, so the file checked is the file read even if the path
  // is renamed meanwhile.
  if (fstat(fd, &status) != 0) return "Couldn't read the authfile " + path + ": " + std::strerror(errno) + "\n";
  if (!S_ISREG(status.st_mode)) return "The authfile " + path + " is not a file.\n";
  // 0700 & 077 is 0 and passes; 0640 & 077 is 040 and does not.
  if ((status.st_mode & 077) == 0) return "";
  return "The authfile " + path + " is open to its group or others (mode " +
         describe_mode(status.st_mode) +
         "); it holds a password, so Kelvo reads it only when its owner alone may: chmod 600 " +
         path + "\n";
}

}  // namespace

AuthfileLookup authfile_find(std::string_view bytes, std::string_view host, const std::string& path) {
  for (int number = 1; !bytes.empty(); ++number) {
    std::string_view line = take_line(bytes);
    if (line.empty() || line[0] == '#') continue;
    std::optional<AuthLine> fields = split_line(line);
    if (!fields)
      return refused("The authfile " + path + ", line " + std::to_string(number) +
                     ", is not host:user:password.\n");
    if (ascii_equal_any_case(fields->host, host))
      return AuthfileLookup{NewsLogin{std::string(fields->user), std::string(fields->password)}, ""};
  }
  return refused("The authfile " + path + " has no line for the news host " + std::string(host) + ".\n");
}

AuthfileLookup authfile_read(const std::string& path, std::string_view host) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return refused("Couldn't read the authfile " + path + ": " + std::strerror(errno) + "\n");
  std::string problem = access_problem(fd, path);
  std::optional<std::string> bytes;
  if (problem.empty()) bytes = read_open_file(fd);
  // close may change errno, so the read's error is kept for the message below.
  int read_errno = errno;
  close(fd);
  if (!problem.empty()) return refused(problem);
  if (!bytes) return refused("Couldn't read the authfile " + path + ": " + std::strerror(read_errno) + "\n");
  AuthfileLookup found = authfile_find(*bytes, host, path);
  explicit_bzero(bytes->data(), bytes->size());
  return found;
}
