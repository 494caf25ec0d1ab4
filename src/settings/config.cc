#include "settings/config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "settings/alloc.h"
#include "settings/ascii.h"
#include "settings/text_file.h"

namespace {

bool is_printable_non_blank(char c) { return c >= 33 && c <= 126; }

// The value after an opening double quote: up to the next quote that is not
// doubled, or to the end of the piece (line break included) without one.
std::string quoted_value(std::string_view rest) {
  std::string value;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '"') {
      value += rest[i];
    } else if (i + 1 < rest.size() && rest[i + 1] == '"') {
      value += '"';
      ++i;
    } else {
      break;
    }
  }
  return value;
}

// One piece as the file was read; C string rules end it at a NUL byte.
std::optional<ConfigEntry> parse_piece(std::string_view piece) {
  piece = piece.substr(0, piece.find('\0'));
  size_t at = 0;
  while (at < piece.size() && is_c_space(piece[at])) ++at;
  if (at >= piece.size() || !is_ascii_letter(piece[at])) return std::nullopt;

  ConfigEntry entry;
  while (at < piece.size() && is_printable_non_blank(piece[at])) entry.key += ascii_lower(piece[at++]);
  while (at < piece.size() && is_c_space(piece[at])) ++at;
  if (at >= piece.size()) return entry;

  if (piece[at] == '"') {
    entry.value = quoted_value(piece.substr(at + 1));
  } else {
    size_t end = at;
    while (end < piece.size() && !is_c_space(piece[end])) ++end;
    entry.value = std::string(piece.substr(at, end - at));
  }
  return entry;
}

[[noreturn]] void config_out_of_memory() {
  errno = ENOMEM;
  std::perror("Memory allocation error scanning config file");
  std::exit(1);
}

}  // namespace

ConfigList config_parse(std::string_view bytes) {
  ConfigList entries;
  while (!bytes.empty()) {
    size_t length = std::min(bytes.size(), kConfigPieceLength);
    size_t line_end = bytes.substr(0, length).find('\n');
    if (line_end != std::string_view::npos) length = line_end + 1;
    if (auto entry = parse_piece(bytes.substr(0, length))) entries.push_back(std::move(*entry));
    bytes.remove_prefix(length);
  }
  return entries;
}

ConfigList read_config(const char* file_name) {
  ScopedNewHandler report_in_config_words(config_out_of_memory);
  std::optional<std::string> bytes = text_file_read(file_name);
  if (!bytes) {
    std::perror("Cannot open config file");
    std::exit(1);
  }
  return config_parse(*bytes);
}

const char* config_lookup(const ConfigList& config, std::string_view key) {
  for (const auto& entry : config) {
    if (entry.key == key) return entry.value ? entry.value->c_str() : nullptr;
  }
  return nullptr;
}
