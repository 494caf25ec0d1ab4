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

// The kludges the message writer (area_append) gives a message, with a
// MSGID of this process's own: serials of the writer's clock would repeat
// in tests running side by side, and Message-IDs are shared on the server.
std::string writer_control() {
  return editor_control(fresh_msgid()) + "\x01" "CHARSET: LATIN-1 2" + std::string(1, '\0');
}

// The area at `path`, made when missing, open and locked as an editor
// holds it while it writes.
HAREA open_locked(const std::string& path) {
  MINF settings{1, 2, 0};
  MsgOpenApi(&settings);
  AreaLocation location = area_location(path, true);
  HAREA area = MsgOpenArea(location.path.c_str(), MSGAREA_CREATE, location.type);
  if (area == nullptr || MsgLock(area) != 0) throw std::runtime_error("cannot open " + path);
  return area;
}

// A message as an editor stores it: header, the given control information
// and the text with its zero byte, or no text at all (text length 0).
void store_as_editor(HAREA area, const StoredMessage& message) {
  HMSG created = MsgOpenMsg(area, MOPEN_CREATE, 0);
  if (created == nullptr) throw std::runtime_error("MsgOpenMsg failed");
  XMSG header = message_header(true, message.attr, message.written.value_or(date_stamp_now()),
                               date_stamp_now(),
                               kGatewayAddress, "", message.from, "All", message.subject);
  std::string control = message.control ? *message.control : writer_control();
  uint32_t text_length = message.text_empty ? 0 : static_cast<uint32_t>(message.text.size() + 1);
  // Header, control information and the total length first, then the text.
  if (MsgWriteMsg(created, 0, &header, nullptr, 0, text_length,
                  static_cast<uint32_t>(control.size()), control.empty() ? nullptr : control.data()) != 0 ||
      (text_length != 0 && MsgWriteMsg(created, 0, nullptr, message.text.c_str(), text_length,
                                       text_length, 0, nullptr) != 0)) {
    throw std::runtime_error("MsgWriteMsg failed");
  }
  MsgCloseMsg(created);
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
  HAREA area = open_locked(path);
  for (const StoredMessage& message : messages) store_as_editor(area, message);
  MsgCloseArea(area);
}

std::vector<ReadBackMessage> read_area(const std::string& path) {
  std::vector<ReadBackMessage> messages;
  HAREA area = open_locked(path);
  uint32_t highest = MsgHighMsg(area);
  for (uint32_t number = 1; number <= highest; ++number) {
    HMSG message = MsgOpenMsg(area, MOPEN_READ, number);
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
  MsgCloseArea(area);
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
  HAREA area = open_locked(path);
  uint32_t highest = MsgHighMsg(area);
  for (uint32_t number = 1; number <= highest; ++number) {
    HMSG message = MsgOpenMsg(area, MOPEN_RW, number);
    if (message == nullptr) continue;
    XMSG header;
    MsgReadMsg(message, &header, 0, 0, nullptr, 0, nullptr);
    header.attr &= ~MSGSENT;
    MsgWriteMsg(message, 0, &header, nullptr, 0, 0, 0, nullptr);
    MsgCloseMsg(message);
  }
  MsgCloseArea(area);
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

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The article's header lines, without their line ends.
std::vector<std::string> header_lines(const std::string& article) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < article.size()) {
    size_t end = article.find('\n', at);
    if (end == std::string::npos) end = article.size();
    std::string line = article.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> decode_q(const std::string& text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      bytes += ' ';
    } else if (text[i] == '=') {
      if (i + 2 >= text.size() || hex_digit(text[i + 1]) < 0 || hex_digit(text[i + 2]) < 0) return std::nullopt;
      bytes += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

std::optional<std::string> decode_b(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    if (c == '=') break;
    size_t value = alphabet.find(c);
    if (value == std::string::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes += static_cast<char>((bits >> held) & 0xFF);
    }
  }
  return bytes;
}

// Whole, well-formed UTF-8 characters (overlong forms aside, which no
// encoder here makes).
bool whole_utf8(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size();) {
    unsigned char lead = static_cast<unsigned char>(bytes[i]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > bytes.size()) return false;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

}  // namespace

std::optional<std::string> article_header_value(const std::string& article, const std::string& name) {
  std::optional<std::string> value;
  for (const std::string& line : header_lines(article)) {
    if (line[0] == ' ' || line[0] == '\t') {
      if (value) *value += line;
      continue;
    }
    if (value) break;
    size_t colon = line.find(':');
    if (colon == std::string::npos || !same_name(line.substr(0, colon), name)) continue;
    size_t start = line.find_first_not_of(" \t", colon + 1);
    value = start == std::string::npos ? "" : line.substr(start);
  }
  return value;
}

std::vector<std::string> bad_header_lines(const std::string& article) {
  std::vector<std::string> bad;
  for (const std::string& line : header_lines(article)) {
    bool printable = true;
    for (char c : line) printable = printable && (c == '\t' || (c >= 32 && c < 127));
    if (!printable || line.size() > 998) bad.push_back(line);
  }
  return bad;
}

DecodedValue decode_utf8_words(const std::string& value) {
  DecodedValue decoded;
  bool after_word = false;
  size_t at = 0;
  while (at < value.size()) {
    size_t start = value.find("=?", at);
    size_t q1 = start == std::string::npos ? start : value.find('?', start + 2);
    size_t q2 = q1 == std::string::npos ? q1 : value.find('?', q1 + 1);
    size_t end = q2 == std::string::npos ? q2 : value.find("?=", q2 + 1);
    if (end == std::string::npos || q2 != q1 + 2) {
      decoded.text += value.substr(at);
      return decoded;
    }
    std::string between = value.substr(at, start - at);
    bool only_space = between.find_first_not_of(" \t") == std::string::npos;
    decoded.text += after_word && only_space ? "" : between;
    std::string word = value.substr(start, end + 2 - start);
    std::string charset = value.substr(start + 2, q1 - start - 2);
    char encoding = lower(value[q1 + 1]);
    std::string text = value.substr(q2 + 1, end - q2 - 1);
    std::optional<std::string> bytes = encoding == 'q' ? decode_q(text) : encoding == 'b' ? decode_b(text) : std::nullopt;
    if (!same_name(charset, "UTF-8") || !bytes || !whole_utf8(*bytes) || word.size() > 75) {
      decoded.faults.push_back(word);
    }
    decoded.text += bytes.value_or(word);
    after_word = true;
    at = end + 2;
  }
  return decoded;
}

}  // namespace outbound_testing
