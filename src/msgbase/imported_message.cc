#include "msgbase/imported_message.h"

#include <optional>

#include "msgbase/kludge.h"

namespace {

constexpr std::string_view kHeaderKludgePrefix = "RFC-";
constexpr std::string_view kKelvoProduct = "Kelvo";

// Calls `visit` with each kludge of the control information, without its
// 0x01 and up to the next 0x01, CR or zero byte.
template <typename Visit>
void for_each_kludge(std::string_view control, Visit visit) {
  control = control.substr(0, control.find('\0'));
  for (size_t at = control.find('\x01'); at != std::string_view::npos;
       at = control.find('\x01', at)) {
    // The increment steps past the 0x01 and also moves the next search on; without it the loop
    // would find the same byte forever.
    std::string_view kludge = control.substr(++at);
    visit(kludge.substr(0, kludge.find_first_of("\x01\r")));
  }
}

bool has_header_kludge(std::string_view control) {
  bool found = false;
  for_each_kludge(control, [&](std::string_view kludge) {
    // The walk cannot be stopped early, so a hit must be kept through later kludges.
    found = found || kludge.starts_with(kHeaderKludgePrefix);
  });
  return found;
}

bool has_kelvo_pid(std::string_view control) {
  std::optional<std::string_view> pid = kludge_find(control, "PID");
  if (!pid || !pid->starts_with(kKelvoProduct)) return false;
  // The name must end or be followed by a space: "Kelvo 0.34" passes, "KelvoX 1" does not. Testing
  // the size first keeps the index in range.
  return pid->size() == kKelvoProduct.size() || (*pid)[kKelvoProduct.size()] == ' ';
}

}  // namespace

bool imported_message_recognised(std::string_view control) {
  return has_kelvo_pid(control) && has_header_kludge(control);
}
