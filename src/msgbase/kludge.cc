#include "msgbase/kludge.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool ends_value(char c) { return c == '\x01' || c == '\r' || c == '\n' || c == '\0'; }

std::string_view trimmed(std::string_view value) {
  while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
  return value;
}

}  // namespace

std::optional<std::string_view> kludge_find(std::string_view control, std::string_view name) {
  for (size_t at = control.find('\x01'); at != std::string_view::npos;
       at = control.find('\x01', at + 1)) {
    std::string_view rest = control.substr(at + 1);
    if (rest.substr(0, name.size()) != name || rest.substr(name.size(), 1) != ":") continue;
    rest.remove_prefix(name.size() + 1);
    size_t end = 0;
    while (end < rest.size() && !ends_value(rest[end])) ++end;
    std::string_view value = trimmed(rest.substr(0, end));
    if (value.empty()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}
