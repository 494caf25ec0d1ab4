#include "outbound/testing/outbound_test_support.h"

#include <cstring>
#include <ctime>
#include <stdexcept>

#include "msgbase/area.h"
#include "msgbase/fido_address.h"

namespace outbound_testing {

namespace {

// A message as an editor stores it: header, the given control information
// and the text with its zero byte, or no text at all (text length 0).
void store_as_editor(const StoredMessage& message) {
  current_message = MsgOpenMsg(current_area, MOPEN_CREATE, 0);
  if (current_message == nullptr) throw std::runtime_error("MsgOpenMsg failed");
  XMSG header = message_header(true, message.attr, date_stamp_now(), date_stamp_now(),
                               kGatewayAddress, "", message.from, "All", message.subject);
  std::string control = message.control.value_or("");
  uint32_t text_length = message.text_empty ? 0 : static_cast<uint32_t>(message.text.size() + 1);
  // Header, control information and the total length first, then the text.
  if (MsgWriteMsg(current_message, 0, &header, nullptr, 0, text_length,
                  static_cast<uint32_t>(control.size()), control.empty() ? nullptr : control.data()) != 0 ||
      (text_length != 0 && MsgWriteMsg(current_message, 0, nullptr, message.text.c_str(), text_length,
                                       text_length, 0, nullptr) != 0)) {
    throw std::runtime_error("MsgWriteMsg failed");
  }
  MsgCloseMsg(current_message);
  current_message = nullptr;
}

}  // namespace

void store_messages(const std::string& path, const std::vector<StoredMessage>& messages) {
  open_area(kGatewayAddress, path, true);
  for (const StoredMessage& message : messages) {
    if (message.text_empty || message.control) {
      store_as_editor(message);
    } else {
      write_message(true, message.attr, date_stamp_now(), kGatewayAddress, "", message.from, "All",
                    message.subject, "", message.text);
    }
  }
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
    MsgCloseMsg(message);
    messages.push_back(back);
  }
  close_area();
  return messages;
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

namespace {

// A run of decimal digits at `at`, which is moved past it; false when none.
bool read_number(const std::string& text, size_t& at, long long& number) {
  size_t start = at;
  number = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') number = number * 10 + (text[at++] - '0');
  return at > start && at - start < 19;
}

}  // namespace

bool parse_message_id(const std::string& id, const std::string& domain, ArticleStamp& stamp) {
  size_t at = 1;
  long long seconds = 0, serial = 0, pid = 0;
  bool numbers = id.size() > 2 && id[0] == '<' && read_number(id, at, seconds) && id[at++] == '.' &&
                 read_number(id, at, serial) && id[at++] == '.' && read_number(id, at, pid);
  if (!numbers || id.compare(at, std::string::npos, "@" + domain + ">") != 0) return false;
  stamp = ArticleStamp{static_cast<std::time_t>(seconds), static_cast<int>(serial), static_cast<long>(pid)};
  return true;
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
