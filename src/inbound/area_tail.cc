#include "inbound/area_tail.h"

#include <string>

#include "settings/ascii.h"

namespace {

constexpr std::string_view kMessageIdKludge = "RFC-Message-ID: ";
constexpr uint32_t kLengthUnknown = 0xFFFFFFFF;

// The control information of message `number`, or none when it cannot be
// read.
std::optional<std::string> read_control(HAREA area, uint32_t number) {
  HMSG message = MsgOpenMsg(area, MOPEN_READ, number);
  if (message == nullptr) return std::nullopt;
  std::optional<std::string> control;
  uint32_t length = MsgGetCtrlLen(message);
  if (length != kLengthUnknown) {
    std::string bytes(length, '\0');
    if (MsgReadMsg(message, nullptr, 0, 0, nullptr, length, bytes.data()) >= 0) control = bytes;
  }
  MsgCloseMsg(message);
  return control;
}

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

AreaTail area_tail_read(HAREA area, uint32_t wanted) {
  AreaTail tail;
  uint32_t highest = MsgHighMsg(area);
  if (highest == kLengthUnknown) return tail;
  uint64_t most = uint64_t{wanted} + kTailOtherMessages;
  uint32_t with_id = 0;
  for (uint32_t number = highest; number >= 1 && with_id < wanted && tail.looked_at < most;
       --number) {
    ++tail.looked_at;
    std::optional<std::string> control = read_control(area, number);
    if (!control) continue;
    std::optional<std::string> id = stored_message_id(*control);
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
