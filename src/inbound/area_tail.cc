#include "inbound/area_tail.h"

#include <string>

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

AreaTail area_tail_read(Area& area, uint32_t wanted) {
  AreaTail tail;
  uint32_t highest = 0;
  if (!area_high(area, &highest).ok()) return tail;
  uint64_t most = uint64_t{wanted} + kTailOtherMessages;
  uint32_t with_id = 0;
  for (uint32_t number = highest; number >= 1 && with_id < wanted && tail.looked_at < most;
       --number) {
    ++tail.looked_at;
    std::optional<AreaMessage> message = area_read(area, number, MessageParts::kHeaderAndControl);
    if (!message) continue;
    std::optional<std::string> id = stored_message_id(message->control);
    if (!id) continue;
    tail.message_ids.insert(std::move(*id));
    ++with_id;
  }
  return tail;
}

bool area_tail_holds(const AreaTail& tail, std::string_view control) {
  if (tail.message_ids.empty()) return false;
  std::optional<std::string> id = stored_message_id(control);
  return id && tail.message_ids.count(*id) != 0;
}
