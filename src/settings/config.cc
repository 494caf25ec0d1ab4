#include "settings/config.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "settings/alloc.h"
#include "settings/ascii.h"
#include "settings/text_file.h"

namespace {

bool is_printable_non_blank(char c) { return c >= 33 && c <= 126; }

// The value after an opening double quote at `at`: up to the next quote that
// is not doubled, or to the end of the piece (line break included) without
// one. `at` ends past the closing quote.
std::string quoted_value(std::string_view piece, size_t& at) {
  std::string value;
  for (++at; at < piece.size(); ++at) {
    if (piece[at] != '"') {
      value += piece[at];
    } else if (at + 1 < piece.size() && piece[at + 1] == '"') {
      value += '"';
      ++at;
    } else {
      ++at;
      break;
    }
  }
  return value;
}

// The run of characters that are not white space at `at`; `at` ends past it.
std::string word_at(std::string_view piece, size_t& at) {
  size_t start = at;
  while (at < piece.size() && !is_c_space(piece[at])) ++at;
  return std::string(piece.substr(start, at - start));
}

void skip_white_space(std::string_view piece, size_t& at) {
  while (at < piece.size() && is_c_space(piece[at])) ++at;
}

bool begins_comment(char c) { return c == ';' || c == '#'; }

constexpr std::string_view kEchoTagPrefix = "tag=";

// One piece as the file was read; C string rules end it at a NUL byte.
std::optional<ConfigEntry> parse_piece(std::string_view piece) {
  piece = piece.substr(0, piece.find('\0'));
  size_t at = 0;
  skip_white_space(piece, at);
  if (at >= piece.size() || !is_ascii_letter(piece[at])) return std::nullopt;

  ConfigEntry entry;
  while (at < piece.size() && is_printable_non_blank(piece[at])) entry.key += ascii_lower(piece[at++]);
  skip_white_space(piece, at);
  if (at >= piece.size()) return entry;

  entry.value = piece[at] == '"' ? quoted_value(piece, at) : word_at(piece, at);
  for (int field = 0; field < 2; ++field) {
    skip_white_space(piece, at);
    if (at >= piece.size() || begins_comment(piece[at])) break;
    std::string word = word_at(piece, at);
    if (ascii_starts_with_any_case(word, kEchoTagPrefix) && entry.echo_tag.empty())
      entry.echo_tag = word.substr(kEchoTagPrefix.size());
    else if (entry.third_field.empty())
      entry.third_field = std::move(word);
  }
  return entry;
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

SettingResult<ConfigList> read_config(const char* file_name) {
  // Without a new-handler a failed allocation throws, and the file's bytes
  // are let go before the message is made.
  try {
    ScopedNewHandler report_in_config_words(nullptr);
    std::optional<std::string> bytes = text_file_read(file_name);
    if (!bytes)
      return SettingResult<ConfigList>::refused(std::string("Cannot open config file: ") + std::strerror(errno));
    return {config_parse(*bytes), ""};
  } catch (const std::bad_alloc&) {
    return SettingResult<ConfigList>::refused(std::string("Memory allocation error scanning config file: ") +
                                              std::strerror(ENOMEM));
  }
}

const char* config_lookup(const ConfigList& config, std::string_view key) {
  for (const auto& entry : config) {
    if (entry.key == key) return entry.value ? entry.value->c_str() : nullptr;
  }
  return nullptr;
}

std::string config_area_charset(const ConfigList& config, std::string_view group) {
  for (const auto& entry : config) {
    if (entry.key != group) continue;
    if (!entry.third_field.empty()) return entry.third_field;
    break;
  }
  const char* global = config_lookup(config, "charset");
  return global != nullptr && *global != '\0' ? global : kDefaultAreaCharset;
}

std::string config_echo_tag(const ConfigList& config, std::string_view group) {
  for (const auto& entry : config) {
    if (entry.key != group) continue;
    if (!entry.echo_tag.empty()) return entry.echo_tag;
    break;
  }
  std::string tag(group);
  for (char& c : tag) c = ascii_upper(c);
  return tag;
}
