/*
 * Decides whether a message is to be posted and keeps the per-area mark that two of the rules
 * depend on. A mark goes to disk through export_mark_format and comes back through
 * export_mark_parse, which accepts only text of that shape for the same area. Failures are
 * returned as text for the caller to report.
 */
#include "outbound/export_rule.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "msgapi/msgapi.h"
#include "msgbase/imported_message.h"
#include "settings/ascii.h"
#include "settings/fnv_hash.h"
#include "settings/replacement_file.h"
#include "settings/text_file.h"

namespace {

constexpr std::string_view kMarkFilePrefix = "lastseen.";

bool is_sent(uint32_t attr) { return (attr & MSGSENT) != 0; }

// Reads errno, so it has to be called before anything else can change it.
std::string failure(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool export_selects(ExportRule rule, const ExportCandidate& message, std::optional<uint32_t> mark) {
  // Tested before any rule, so that neither attributes nor mark can let an import through.
  if (imported_message_recognised(message.control)) return false;
  if (rule == ExportRule::kLocal && (message.attr & MSGLOCAL) == 0) return false;
  if (rule == ExportRule::kUnsent || !mark) return !is_sent(message.attr);
  // The mark itself was already seen: with mark 5, message 5 is left and message 6 is taken.
  return message.uid > *mark;
}

bool export_marks_sent(ExportRule rule) { return rule == ExportRule::kUnsent; }

std::string export_mark_path(const std::string& home, std::string_view area_path) {
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016" PRIx64, fnv1a_64(area_path));
  return home + "/" + std::string(kMarkFilePrefix) + hash;
}

std::string export_mark_format(uint32_t uid, std::string_view area_path) {
  return std::to_string(uid) + " " + std::string(area_path) + "\n";
}

std::optional<uint32_t> export_mark_parse(std::string_view text, std::string_view area_path) {
  size_t blank = text.find(' ');
  // UINT32_MAX has 10 digits; the limit also keeps the sum below from overflowing 64 bits.
  if (blank == 0 || blank == std::string_view::npos || blank > 10) return std::nullopt;
  uint64_t uid = 0;
  for (char c : text.substr(0, blank)) {
    if (!is_ascii_digit(c)) return std::nullopt;
    uid = uid * 10 + static_cast<uint64_t>(c - '0');
  }
  // Comparing the path catches a file of another area whose path has the same hash, and the line
  // end catches a text cut short.
  if (uid > UINT32_MAX || text.substr(blank + 1) != std::string(area_path) + "\n")
    return std::nullopt;
  return static_cast<uint32_t>(uid);
}

MarkRead export_mark_read(const std::string& home, std::string_view area_path) {
  std::string path = export_mark_path(home, area_path);
  std::optional<std::string> text = text_file_read(path);
  if (!text) {
    // A missing file is the normal state before the first mark is written, so it is no problem.
    if (errno == ENOENT) return {};
    return {std::nullopt, failure("Cannot read", path)};
  }
  std::optional<uint32_t> mark = export_mark_parse(*text, area_path);
  if (!mark) return {std::nullopt, path + " holds no mark of " + std::string(area_path)};
  return {mark, ""};
}

std::string export_mark_write(const std::string& home, std::string_view area_path, uint32_t uid) {
  std::string path = export_mark_path(home, area_path);
  ReplacementFile file;
  if (!replacement_file_open_as(path, path + ".new", true, file)) return failure("Cannot write", path);
  std::fputs(export_mark_format(uid, area_path).c_str(), file.stream);
  // The rename is tried only after a successful close, so a failed write does not replace the old
  // mark.
  if (!replacement_file_close(file) || !replacement_file_rename(file))
    return failure("Cannot write", path);
  return "";
}
