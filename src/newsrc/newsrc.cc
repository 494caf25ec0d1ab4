#include "newsrc/newsrc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "settings/ascii.h"
#include "settings/report.h"
#include "settings/run_options.h"
#include "settings/text_file.h"

namespace {

// A run of digits at `at`, advancing past it. None when there is no digit,
// when the run is longer than the reader takes, or when the number does
// not fit 32 bits: the set ends there.
std::optional<int32_t> read_number(std::string_view line, size_t& at) {
  size_t start = at;
  int64_t value = 0;
  while (at < line.size() && is_ascii_digit(line[at])) {
    value = value * 10 + (line[at] - '0');
    if (value > INT32_MAX || at - start >= kNewsrcNumberDigitsMax) return std::nullopt;
    ++at;
  }
  if (at == start) return std::nullopt;
  return static_cast<int32_t>(value);
}

// Items arrive in ascending order; one that overlaps or adjoins the last
// range widens it.
void put_item(ReadSet& set, int32_t low, int32_t high) {
  if (!set.empty() && int64_t{set.back().last} + 1 >= low) {
    set.back().first = std::min(set.back().first, low);
    set.back().last = std::max(set.back().last, high);
  } else {
    set.push_back(ArticleRange{low, high});
  }
}

// The text behind the mark: a blank, then items separated by any one
// character, each a number or two joined by '-'.
ReadSet parse_read_set(std::string_view rest) {
  ReadSet set;
  size_t at = 0;
  if (at < rest.size() && rest[at] == ' ') ++at;
  while (at < rest.size()) {
    std::optional<int32_t> low = read_number(rest, at);
    if (!low) break;
    std::optional<int32_t> high = low;
    if (at < rest.size() && rest[at] == '-') {
      ++at;
      high = read_number(rest, at);
      if (!high) break;
    }
    put_item(set, std::min(*low, *high), std::max(*low, *high));
    ++at;  // the separator behind the item
  }
  return set;
}

std::optional<NewsrcGroup> parse_line(std::string_view line) {
  size_t mark = line.find_first_of(":!");
  if (mark == std::string_view::npos || mark == 0 || mark > kNewsrcNameMax) return std::nullopt;
  NewsrcGroup group;
  group.name = std::string(line.substr(0, mark));
  group.subscribed = line[mark] == ':';
  group.read_ranges = parse_read_set(line.substr(mark + 1));
  return group;
}

void report_cannot_write(const NewsrcLocation& newsrc) {
  report_error(newsrc.program_name + ": can't write " + newsrc.path);
}

bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string home_path(const NewsrcLocation& newsrc, const std::string& name) {
  return options_home_path(newsrc.home, name, newsrc.program_name);
}

// The new file keeps the old one's permissions; a first newsrc gets those
// that fopen would have given it.
mode_t newsrc_mode(const NewsrcLocation& newsrc) {
  struct stat info;
  if (stat(newsrc.path.c_str(), &info) == 0) return info.st_mode & 07777;
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Writes the bytes to a fresh file beside newsrc and syncs it; its name, or
// none when it could not be written whole.
std::optional<std::string> write_temporary(const NewsrcLocation& newsrc, const std::string& bytes) {
  std::string name = home_path(newsrc, kNewsrcTemporaryPattern);
  int fd = mkstemp(name.data());
  if (fd < 0) return std::nullopt;
  bool written = fchmod(fd, newsrc_mode(newsrc)) == 0 && write_all(fd, bytes) && fsync(fd) == 0;
  if (close(fd) != 0) written = false;
  if (!written) {
    unlink(name.c_str());
    return std::nullopt;
  }
  return name;
}

// newsrc.old gets the current newsrc while newsrc itself stays in place: a
// second link where the file system has them, a copy where it has not.
void keep_backup(const NewsrcLocation& newsrc) {
  std::string backup = home_path(newsrc, "newsrc.old");
  std::remove(backup.c_str());
  struct stat info;
  if (stat(newsrc.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  if (link(newsrc.path.c_str(), backup.c_str()) == 0) return;
  std::FILE* in = std::fopen(newsrc.path.c_str(), "rb");
  if (in == nullptr) return;
  std::FILE* out = std::fopen(backup.c_str(), "wb");
  char chunk[4096];
  size_t n;
  while (out != nullptr && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0) std::fwrite(chunk, 1, n, out);
  if (out != nullptr) std::fclose(out);
  std::fclose(in);
}

void sync_home_directory(const std::string& home) {
  int fd = open(home.empty() ? "/" : home.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

SubscriptionList newsrc_parse(std::string_view bytes) {
  SubscriptionList groups;
  while (!bytes.empty()) {
    size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    if (auto group = parse_line(line)) groups.push_back(std::move(*group));
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
  }
  return groups;
}

std::string newsrc_format(const SubscriptionList& groups) {
  std::string bytes;
  for (const auto& group : groups) {
    if (group.name.empty() || !is_ascii_letter(group.name[0])) continue;
    bytes += group.name;
    bytes += group.subscribed ? ": " : "! ";
    for (size_t i = 0; i < group.read_ranges.size(); ++i) {
      const ArticleRange& range = group.read_ranges[i];
      if (i > 0) bytes += ',';
      bytes += std::to_string(range.first);
      if (range.last == range.first) continue;
      bytes += '-';
      bytes += std::to_string(range.last);
    }
    bytes += '\n';
  }
  return bytes;
}

NewsrcLocation newsrc_location(const RunOptions& options) {
  return NewsrcLocation{options.home, options.newsrc_path, options.program_name};
}

SubscriptionList newsrc_read(const NewsrcLocation& newsrc) {
  std::optional<std::string> bytes = text_file_read(newsrc.path);
  if (!bytes) {
    report_error(newsrc.program_name + ": can't open " + newsrc.path);
    return {};
  }
  return newsrc_parse(*bytes);
}

int newsrc_write(const NewsrcLocation& newsrc, const SubscriptionList& groups) {
  std::optional<std::string> temporary = write_temporary(newsrc, newsrc_format(groups));
  if (!temporary) {
    report_cannot_write(newsrc);
    return 0;
  }
  keep_backup(newsrc);
  if (std::rename(temporary->c_str(), newsrc.path.c_str()) != 0) {
    unlink(temporary->c_str());
    report_cannot_write(newsrc);
    return 0;
  }
  sync_home_directory(newsrc.home);
  return 1;
}
