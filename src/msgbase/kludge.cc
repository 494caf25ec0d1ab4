#include "msgbase/kludge.h"

#include "settings/ascii.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool ends_value(char c) { return c == '\x01' || c == '\r' || c == '\n' || c == '\0'; }

std::string_view trimmed(std::string_view value) {
  while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
  return value;
}

// The value of the kludge that starts at `rest` (just after its ^A) when
// it is named `name`.
std::optional<std::string_view> value_if_named(std::string_view rest, std::string_view name,
                                               bool any_case) {
  std::string_view start = rest.substr(0, name.size());
  if (!(any_case ? ascii_equal_any_case(start, name) : start == name) || rest.substr(name.size(), 1) != ":")
    return std::nullopt;
  rest.remove_prefix(name.size() + 1);
  size_t end = 0;
  while (end < rest.size() && !ends_value(rest[end])) ++end;
  return trimmed(rest.substr(0, end));
}

}  // namespace

std::optional<std::string_view> kludge_find(std::string_view control, std::string_view name) {
  for (size_t at = control.find('\x01'); at != std::string_view::npos;
       at = control.find('\x01', at + 1)) {
    std::optional<std::string_view> value = value_if_named(control.substr(at + 1), name, false);
    if (!value) continue;
    // An empty first match ends the search as if the kludge were absent; later ones of the same
    // name are not tried.
    if (value->empty()) return std::nullopt;
    // The view points into the caller's buffer and is valid only as long as that is.
    return value;
  }
  return std::nullopt;
}

std::optional<std::string> kludge_join(std::string_view control, std::string_view name) {
  control = control.substr(0, control.find('\0'));
  std::optional<std::string> joined;
  for (size_t at = control.find('\x01'); at != std::string_view::npos;
       at = control.find('\x01', at + 1)) {
    std::optional<std::string_view> value = value_if_named(control.substr(at + 1), name, true);
    // Skipping empty values avoids stray spaces: "a", "" and "b" join to "a b".
    if (!value || value->empty()) continue;
    if (joined)
      *joined += ' ';
    else
      joined.emplace();
    *joined += *value;
  }
  return joined;
}
