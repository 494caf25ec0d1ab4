#include "inbound/control_message.h"

#include "settings/ascii.h"

namespace {

constexpr std::string_view kControlKludge = "RFC-Control: ";

bool has_control_kludge(std::string_view control) {
  size_t at = 0;
  while ((at = control.find('\x01', at)) != std::string_view::npos) {
    std::string_view kludge = control.substr(++at);
    if (ascii_starts_with_any_case(kludge, kControlKludge)) return true;
  }
  return false;
}

}  // namespace

bool is_control_group(std::string_view group) { return group.ends_with(".ctl"); }

bool is_control_message(std::string_view control, std::string_view subject, bool control_group) {
  return has_control_kludge(control) || (control_group && subject.starts_with("cmsg "));
}
