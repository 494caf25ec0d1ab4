#include "newsrc/newsrc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "settings/ascii.h"
#include "settings/home_file.h"
#include "settings/replacement_file.h"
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

// The text behind the mark: a blank, then items separated by any one
// character, each a number or two joined by '-', in any order.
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
    set.push_back(ArticleRange{std::min(*low, *high), std::max(*low, *high)});
    ++at;  // the separator behind the item
  }
  range_normalize(set);
  return set;
}

// A group's line: a name that begins with a letter, then the mark.
std::optional<NewsrcGroup> parse_group(std::string_view line) {
  size_t mark = line.find_first_of(":!");
  if (mark == std::string_view::npos || mark > kNewsrcNameMax || !is_ascii_letter(line[0]))
    return std::nullopt;
  NewsrcGroup group;
  group.name = std::string(line.substr(0, mark));
  group.subscribed = line[mark] == ':';
  group.read_ranges = parse_read_set(line.substr(mark + 1));
  return group;
}

NewsrcGroup parse_line(std::string_view line) {
  if (auto group = parse_group(line)) return std::move(*group);
  NewsrcGroup kept;
  kept.kept_line = std::string(line);
  return kept;
}

void format_group(std::string& bytes, const NewsrcGroup& group) {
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

// errno still tells the caller why.
void report_cannot_write(const NewsrcLocation& newsrc) {
  int error = errno;
  report_error(newsrc.program_name + ": can't write " + newsrc.path);
  errno = error;
}

// The driver refused a home in which these names do not fit a path; were
// one too long all the same, the empty path fails where it is used.
std::string home_path(const NewsrcLocation& newsrc, const std::string& name) {
  return options_home_path(newsrc.home, name, newsrc.program_name).value.value_or("");
}

// The list, complete, in a closed file beside newsrc; false when that could
// not be (nothing is left behind then).
bool write_beside(const NewsrcLocation& newsrc, const std::string& bytes, bool synced,
                  ReplacementFile& file) {
  if (!replacement_file_open_as(newsrc.path, home_path(newsrc, kNewsrcTemporaryName), synced, file))
    return false;
  std::fwrite(bytes.data(), 1, bytes.size(), file.stream);
  return replacement_file_close(file);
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
  int fd = home_file_create(backup, 0666);
  std::FILE* out = fd < 0 ? nullptr : fdopen(fd, "wb");
  if (fd >= 0 && out == nullptr) close(fd);
  char chunk[4096];
  size_t n;
  while (out != nullptr && (n = std::fread(chunk, 1, sizeof chunk, in)) > 0) std::fwrite(chunk, 1, n, out);
  if (out != nullptr) std::fclose(out);
  std::fclose(in);
}

}  // namespace

SubscriptionList newsrc_parse(std::string_view bytes) {
  SubscriptionList groups;
  while (!bytes.empty()) {
    size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    groups.push_back(parse_line(line));
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
  }
  return groups;
}

std::string newsrc_format(const SubscriptionList& groups) {
  std::string bytes;
  for (const auto& group : groups) {
    if (group.kept_line) {
      bytes += *group.kept_line;
      bytes += '\n';
    } else if (!group.name.empty() && is_ascii_letter(group.name[0])) {
      format_group(bytes, group);
    }
  }
  return bytes;
}

bool newsrc_has_groups(const SubscriptionList& groups) {
  return std::any_of(groups.begin(), groups.end(),
                     [](const NewsrcGroup& group) { return !group.kept_line; });
}

NewsrcLocation newsrc_location(const RunOptions& options) {
  return NewsrcLocation{options.home, options.newsrc_path, options.program_name};
}

std::optional<SubscriptionList> newsrc_read(const NewsrcLocation& newsrc) {
  std::optional<std::string> bytes = text_file_read(newsrc.path);
  if (!bytes) {
    report_error(newsrc.program_name + ": can't open " + newsrc.path);
    return std::nullopt;
  }
  return newsrc_parse(*bytes);
}

int newsrc_write(const NewsrcLocation& newsrc, const SubscriptionList& groups,
                 NewsrcWriteMode mode) {
  ReplacementFile file;
  if (!write_beside(newsrc, newsrc_format(groups), mode.synced, file)) {
    report_cannot_write(newsrc);
    return 0;
  }
  if (mode.keep_backup) keep_backup(newsrc);
  if (!replacement_file_rename(file)) {
    report_cannot_write(newsrc);
    return 0;
  }
  return 1;
}

int newsrc_probe(const NewsrcLocation& newsrc, const SubscriptionList& groups) {
  ReplacementFile file;
  if (!write_beside(newsrc, newsrc_format(groups), false, file)) {
    report_cannot_write(newsrc);
    return 0;
  }
  replacement_file_discard(file);
  return 1;
}
