/*
 * Finds the text that names the news server and splits it into a host and an optional port.
 * news_host_setting takes the first source that is not empty and gives it to news_host_parse,
 * which leaves bracketed text to parse_bracketed; parse_port checks the port on both paths. A text
 * that cannot be read is returned without a host, so that a message can still show it.
 */
#include "nntp/news_host.h"

#include <cstdlib>

namespace {

std::optional<uint16_t> parse_port(std::string_view digits) {
  // Five digits reach 99999 at most, so the sum cannot overflow. Leading zeros count as digits:
  // 00119 is 119.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  uint32_t port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<uint32_t>(c - '0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  return static_cast<uint16_t>(port);
}

std::optional<NewsHost> parse_bracketed(std::string_view text) {
  size_t close = text.find(']');
  // A bracket closing at index 1 is "[]", an empty address.
  if (close == std::string_view::npos || close == 1) return std::nullopt;
  NewsHost result{std::string(text.substr(1, close - 1)), std::nullopt};
  std::string_view rest = text.substr(close + 1);
  if (rest.empty()) return result;
  if (rest[0] != ':') return std::nullopt;
  result.port = parse_port(rest.substr(1));
  if (!result.port) return std::nullopt;
  return result;
}

const char* non_empty(const char* value) { return value != nullptr && *value ? value : nullptr; }

}  // namespace

std::optional<NewsHost> news_host_parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text[0] == '[') return parse_bracketed(text);
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos)
    return NewsHost{std::string(text), std::nullopt};
  if (colon == 0) return std::nullopt;
  auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  return NewsHost{std::string(text.substr(0, colon)), port};
}

std::optional<NewsHostSetting> news_host_setting(const ConfigList& config) {
  const char* text = non_empty(config_lookup(config, "newsserver"));
  if (text == nullptr) text = non_empty(std::getenv("NEWSSERVER"));
  if (text == nullptr) text = non_empty(std::getenv("NNTPSERVER"));
  if (text == nullptr) return std::nullopt;
  return NewsHostSetting{text, news_host_parse(text)};
}
