#include "inbound/stored_message_id.h"

#include "settings/ascii.h"

namespace {

constexpr std::string_view kMessageIdKludge = "RFC-Message-ID: ";

}  // namespace

std::optional<std::string> stored_message_id(std::string_view control) {
  control = control.substr(0, control.find('\0'));
  std::optional<std::string> id;
  size_t at = 0;
  while ((at = control.find('\x01', at)) != std::string_view::npos) {
    std::string_view kludge = control.substr(++at);
    kludge = kludge.substr(0, kludge.find('\x01'));
    if (!ascii_starts_with_any_case(kludge, kMessageIdKludge)) continue;
    std::string_view piece = kludge.substr(kMessageIdKludge.size());
    id = id ? *id + " " + std::string(piece) : std::string(piece);
  }
  return id;
}
