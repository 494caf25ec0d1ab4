#include "identity/testing/identity_test_support.h"

#include <cstdio>
#include <random>
#include <stdexcept>

#include "identity/gateway_id.h"
#include "msgbase/area.h"
#include "msgbase/fido_address.h"
#include "msgbase/kludge.h"

namespace identity_testing {

namespace {

// The kludges the message writer (area_append) gives a message, with a
// MSGID of this process's own: serials of the writer's clock would repeat
// in tests running side by side, and Message-IDs are shared on the server.
std::string writer_control() {
  return editor_control(fresh_msgid()) + "\x01" "CHARSET: LATIN-1 2" + std::string(1, '\0');
}

// A message as an editor stores it: header, the given control information
// and the text with its zero byte, or no text at all (text length 0).
void store_as_editor(HAREA area, const EditorMessage& message) {
  HMSG stored = MsgOpenMsg(area, MOPEN_CREATE, 0);
  if (stored == nullptr) throw std::runtime_error("MsgOpenMsg failed");
  XMSG header = message_header(true, message.attr, message.written.value_or(date_stamp_now()),
                               date_stamp_now(), kGatewayAddress, "", message.from, "All", message.subject);
  std::string control = message.control ? *message.control : writer_control();
  uint32_t text_length = message.text_empty ? 0 : static_cast<uint32_t>(message.text.size() + 1);
  // Header, control information and the total length first, then the text.
  if (MsgWriteMsg(stored, 0, &header, nullptr, 0, text_length,
                  static_cast<uint32_t>(control.size()), control.empty() ? nullptr : control.data()) != 0 ||
      (text_length != 0 && MsgWriteMsg(stored, 0, nullptr, message.text.c_str(), text_length,
                                       text_length, 0, nullptr) != 0)) {
    throw std::runtime_error("MsgWriteMsg failed");
  }
  MsgCloseMsg(stored);
}

}  // namespace

std::string fresh_msgid() {
  static uint32_t serial = std::random_device{}();
  char msgid[32];
  std::snprintf(msgid, sizeof msgid, "2:250/10.1 %08x", ++serial);
  return msgid;
}

std::string editor_control(const std::string& msgid) {
  return "\x01MSGID: " + msgid + "\x01PID: Kelvo-Tests 1";
}

OpenedArea::OpenedArea(const std::string& path) {
  MINF minf = {1, 2, 0};
  if (MsgOpenApi(&minf) != 0) throw std::runtime_error("MsgOpenApi failed");
  AreaLocation location = area_location(path, true);
  area_ = MsgOpenArea(location.path.c_str(), MSGAREA_CRIFNEC, location.type);
  if (area_ == nullptr || MsgLock(area_) != 0) {
    if (area_ != nullptr) MsgCloseArea(area_);
    MsgCloseApi();
    throw std::runtime_error("cannot open the area " + path);
  }
}

OpenedArea::~OpenedArea() {
  MsgUnlock(area_);
  MsgCloseArea(area_);
  MsgCloseApi();
}

void store_messages(const std::string& path, const std::vector<EditorMessage>& messages) {
  OpenedArea opened(path);
  for (const EditorMessage& message : messages) store_as_editor(opened.area(), message);
}

std::vector<StoredMessage> read_area(const std::string& path) {
  OpenedArea opened(path);
  return area_testing::read_area(opened.area());
}

std::string derived_message_id(const StoredMessage& message, const std::string& ftn_domain) {
  std::string_view control(message.ctrl.c_str());
  return message_id_to_post(kludge_find(control, "MSGID").value_or(""), message.header,
                            message.text, ftn_domain);
}

}  // namespace identity_testing
