#include "outbound/testing/outbound_test_support.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

#include "msgapi/msgapi_info.h"
#include "msgbase/area.h"
#include "msgbase/fido_address.h"
#include "msgbase/kludge.h"
#include "outbound/message_id.h"

namespace outbound_testing {

namespace {

void store_message(const StoredMessage& message) {
  current_message = MsgOpenMsg(current_area, MOPEN_CREATE, 0);
  if (current_message == nullptr) throw std::runtime_error("MsgOpenMsg failed");
  XMSG header = message_header(true, message.attr, date_stamp_now(), date_stamp_now(),
                               kGatewayAddress, "", message.from, "All", message.subject);
  std::string control = message.control ? *message.control : editor_control(fresh_msgid());
  control.push_back('\0');
  uint32_t text_length = message.text_empty ? 0 : static_cast<uint32_t>(message.text.size() + 1);
  if (MsgWriteMsg(current_message, 0, &header, nullptr, 0, text_length,
                  static_cast<uint32_t>(control.size()), control.data()) != 0 ||
      (text_length != 0 && MsgWriteMsg(current_message, 0, nullptr, message.text.c_str(),
                                       text_length, text_length, 0, nullptr) != 0)) {
    throw std::runtime_error("MsgWriteMsg failed");
  }
  MsgCloseMsg(current_message);
  current_message = nullptr;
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

void store_messages(const std::string& path, const std::vector<StoredMessage>& messages) {
  open_area(kGatewayAddress, path, true);
  for (const StoredMessage& message : messages) store_message(message);
  close_area();
}

std::vector<ReadBackMessage> read_area(const std::string& path) {
  std::vector<ReadBackMessage> messages;
  open_area(kGatewayAddress, path, true);
  uint32_t highest = MsgHighMsg(current_area);
  for (uint32_t number = 1; number <= highest; ++number) {
    HMSG message = MsgOpenMsg(current_area, MOPEN_READ, number);
    if (message == nullptr) continue;
    ReadBackMessage back{number, {}, {}, {}};
    uint32_t text_length = MsgGetTextLen(message);
    uint32_t control_length = MsgGetCtrlLen(message);
    back.text.resize(text_length);
    back.control.resize(control_length);
    MsgReadMsg(message, &back.header, 0, text_length, back.text.data(), control_length,
               back.control.data());
    back.uid = MsgGetUid(message);
    MsgCloseMsg(message);
    messages.push_back(back);
  }
  close_area();
  return messages;
}

std::string derived_message_id(const ReadBackMessage& message, const std::string& path,
                               const std::string& domain) {
  std::string_view control(message.control.c_str());
  MessageOrigin origin{kludge_find(control, "MSGID").value_or(""), path, message.uid,
                       message.header.date_written};
  return message_id_derive(origin, domain);
}

void clear_sent_bits(const std::string& path) {
  open_area(kGatewayAddress, path, true);
  uint32_t highest = MsgHighMsg(current_area);
  for (uint32_t number = 1; number <= highest; ++number) {
    HMSG message = MsgOpenMsg(current_area, MOPEN_RW, number);
    if (message == nullptr) continue;
    XMSG header;
    MsgReadMsg(message, &header, 0, 0, nullptr, 0, nullptr);
    header.attr &= ~MSGSENT;
    MsgWriteMsg(message, 0, &header, nullptr, 0, 0, 0, nullptr);
    MsgCloseMsg(message);
  }
  close_area();
}

std::string article_wire_form(const std::string& article) {
  std::string wire;
  size_t start = 0;
  while (start < article.size()) {
    size_t end = article.find('\n', start);
    if (end == std::string::npos) end = article.size();
    if (article[start] == '.') wire += '.';
    wire.append(article, start, end - start);
    wire += "\r\n";
    start = end + 1;
  }
  return wire + ".\r\n";
}

bool same_header(const XMSG& a, const XMSG& b) {
  return a.attr == b.attr && std::memcmp(a.from, b.from, sizeof a.from) == 0 &&
         std::memcmp(a.to, b.to, sizeof a.to) == 0 && std::memcmp(a.subj, b.subj, sizeof a.subj) == 0 &&
         std::memcmp(&a.orig, &b.orig, sizeof a.orig) == 0 &&
         std::memcmp(&a.dest, &b.dest, sizeof a.dest) == 0 &&
         a.date_written.date == b.date_written.date && a.date_written.time == b.date_written.time &&
         a.date_arrived.date == b.date_arrived.date && a.date_arrived.time == b.date_arrived.time &&
         a.utc_ofs == b.utc_ofs && a.replyto == b.replyto &&
         std::memcmp(a.replies, b.replies, sizeof a.replies) == 0 && a.umsgid == b.umsgid &&
         std::memcmp(a.ftsc_date, b.ftsc_date, sizeof a.ftsc_date) == 0;
}

}  // namespace outbound_testing
