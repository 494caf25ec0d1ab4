#include "identity/gateway_id.h"

#include <cstdio>
#include <cstring>

#include "settings/crc32.h"
#include "identity/message_id.h"
#include "msgapi/ftsc_date.h"
#include "settings/ascii.h"

namespace {

constexpr std::string_view kGatedMarker = "MSGID_";
constexpr std::string_view kUnidentifiedMarker = "NOMSGID_";
constexpr std::string_view kEscaped = "()<>@,;:\"[]/=_";

bool needs_escape(unsigned char byte) {
  return byte < 0x20 || byte >= 0x7F || kEscaped.find(static_cast<char>(byte)) != std::string_view::npos;
}

std::string wrapped(std::string_view marker, std::string_view left, std::string_view domain) {
  std::string id = "<";
  id += marker;
  id += left;
  id += '@';
  id += domain;
  id += '>';
  return id;
}

// The address of a MSGID, before its last blank; unquoted when it is a
// quoted string (FTS-0009), with its doubled quotes single.
std::string msgid_address(std::string_view msgid) {
  size_t blank = msgid.rfind(' ');
  std::string_view address = blank == std::string_view::npos ? msgid : msgid.substr(0, blank);
  if (address.size() < 2 || address.front() != '"' || address.back() != '"')
    return std::string(address);
  std::string unquoted;
  std::string_view inner = address.substr(1, address.size() - 2);
  for (size_t i = 0; i < inner.size(); ++i) {
    unquoted += inner[i];
    if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
  }
  return unquoted;
}

bool is_internet_id(std::string_view address) {
  return address.size() >= 3 && address.front() == '<' && address.back() == '>' &&
         address.find('@') != std::string_view::npos;
}

// The text between the marker and the last '@' of `<MARKERtext@domain>`;
// none for another shape.
std::optional<std::string_view> marked_left(std::string_view id, std::string_view marker) {
  if (id.size() < marker.size() + 3 || id.front() != '<' || id.back() != '>') return std::nullopt;
  std::string_view inner = id.substr(1, id.size() - 2);
  if (!inner.starts_with(marker)) return std::nullopt;
  size_t at_sign = inner.rfind('@');
  if (at_sign == std::string_view::npos || at_sign < marker.size() || at_sign + 1 == inner.size())
    return std::nullopt;
  return inner.substr(marker.size(), at_sign - marker.size());
}

std::optional<std::string> decoded(std::string_view left) {
  std::string text;
  for (size_t i = 0; i < left.size(); ++i) {
    if (left[i] == '_') {
      text += ' ';
    } else if (left[i] != '=') {
      text += left[i];
    } else {
      if (i + 2 >= left.size()) return std::nullopt;
      int high = ascii_hex_value(left[i + 1]);
      int low = ascii_hex_value(left[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      text += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return text;
}

std::string_view field_text(const char* field, size_t size) {
  return std::string_view(field, strnlen(field, size));
}

// NUL, 0x01, CR and LF end a kludge, or start one.
bool ends_kludge(char c) { return c == '\0' || c == '\x01' || c == '\r' || c == '\n'; }

std::string hex8(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

std::string quoted_if_needed(std::string_view id) {
  if (id.find_first_of(" \"") == std::string_view::npos) return std::string(id);
  std::string quoted = "\"";
  for (char c : id) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  quoted += '"';
  return quoted;
}

std::string sender_text(const NETADDR& sender) {
  char text[32];
  std::snprintf(text, sizeof text, "%u:%u/%u.%u", sender.zone, sender.net, sender.node, sender.point);
  return text;
}

std::string date_text(DateStamp date) {
  StampFields fields = stamp_fields(date);
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d%02d_%02d%02d%02d", fields.year % 100, fields.month,
                fields.day, fields.hour, fields.minute, fields.second);
  return text;
}

// A number of 1 to 5 digits up to 65535 at the front of `rest`, taken off it.
std::optional<uint16_t> take_number(std::string_view& rest) {
  size_t digits = 0;
  uint32_t value = 0;
  while (digits < rest.size() && is_ascii_digit(rest[digits]) && digits < 6)
    value = value * 10 + static_cast<uint32_t>(rest[digits++] - '0');
  if (digits == 0 || value > 65535) return std::nullopt;
  rest.remove_prefix(digits);
  return static_cast<uint16_t>(value);
}

bool take_char(std::string_view& rest, char c) {
  if (rest.empty() || rest.front() != c) return false;
  rest.remove_prefix(1);
  return true;
}

std::optional<NETADDR> read_address(std::string_view text) {
  NETADDR address{};
  std::optional<uint16_t> zone = take_number(text);
  if (!zone || !take_char(text, ':')) return std::nullopt;
  std::optional<uint16_t> net = take_number(text);
  if (!net || !take_char(text, '/')) return std::nullopt;
  std::optional<uint16_t> node = take_number(text);
  if (!node) return std::nullopt;
  address = {*zone, *net, *node, 0};
  if (take_char(text, '.')) {
    std::optional<uint16_t> point = take_number(text);
    if (!point) return std::nullopt;
    address.point = *point;
  }
  if (!text.empty() && text.front() != '@') return std::nullopt;
  return address;
}

}  // namespace

std::optional<NETADDR> origin_line_sender(std::string_view text) {
  static constexpr std::string_view kOriginStart = " * Origin:";
  size_t start = std::string_view::npos;
  for (size_t at = text.find(kOriginStart); at != std::string_view::npos;
       at = text.find(kOriginStart, at + 1))
    if (at == 0 || text[at - 1] == '\r' || text[at - 1] == '\n') start = at;
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view line = text.substr(start);
  line = line.substr(0, line.find_first_of(std::string_view("\r\n\0", 3)));
  size_t open = line.rfind('(');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view inside = line.substr(open + 1);
  size_t close = inside.find(')');
  if (close == std::string_view::npos) return std::nullopt;
  return read_address(inside.substr(0, close));
}

std::string message_id_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == ' ') {
      encoded += '_';
    } else if (needs_escape(byte)) {
      encoded += '=';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    } else {
      encoded += c;
    }
  }
  return encoded;
}

std::string message_id_of_msgid(std::string_view msgid, std::string_view ftn_domain) {
  std::string address = msgid_address(msgid);
  if (is_internet_id(address)) return address;
  return wrapped(kGatedMarker, message_id_encode(msgid), ftn_domain);
}

std::string message_id_without_msgid(const UnidentifiedMessage& message,
                                     std::string_view ftn_domain) {
  uint32_t crc = crc32_of(message.from_name);
  crc = crc32_add(crc, message.to_name);
  crc = crc32_add(crc, message.subject);
  std::string left = message_id_encode(sender_text(message.sender)) + "_" +
                     date_text(message.date_written) + "_" + hex8(crc);
  return wrapped(kUnidentifiedMarker, left, ftn_domain);
}

std::string message_id_to_post(std::string_view msgid, const XMSG& header, std::string_view text,
                               std::string_view ftn_domain) {
  if (!msgid.empty()) {
    std::string id = message_id_of_msgid(msgid, ftn_domain);
    if (message_id_is_valid(id)) return id;
  }
  UnidentifiedMessage message{origin_line_sender(text).value_or(header.orig),
                              field_text(header.from, sizeof header.from),
                              field_text(header.to, sizeof header.to),
                              field_text(header.subj, sizeof header.subj), header.date_written};
  return message_id_without_msgid(message, ftn_domain);
}

std::optional<std::string> msgid_of_gated(std::string_view message_id) {
  std::optional<std::string_view> left = marked_left(message_id, kGatedMarker);
  if (!left) return std::nullopt;
  std::optional<std::string> msgid = decoded(*left);
  if (!msgid || msgid->empty()) return std::nullopt;
  for (char c : *msgid)
    if (ends_kludge(c)) return std::nullopt;
  if (message_id_encode(*msgid) != *left) return std::nullopt;
  return msgid;
}

bool message_id_is_unidentified(std::string_view message_id) {
  return marked_left(message_id, kUnidentifiedMarker).has_value();
}

bool message_id_is_ftn(std::string_view message_id, std::string_view ftn_domain) {
  if (!msgid_of_gated(message_id) && !message_id_is_unidentified(message_id)) return false;
  std::string_view domain = message_id.substr(message_id.rfind('@') + 1);
  domain.remove_suffix(1);
  return ascii_equal_any_case(domain, ftn_domain);
}

std::optional<std::string> msgid_of_message_id(std::string_view message_id,
                                               std::string_view echo_tag) {
  if (std::optional<std::string> gated = msgid_of_gated(message_id)) return gated;
  if (message_id_is_unidentified(message_id)) return std::nullopt;
  std::string tag(echo_tag);
  for (char& c : tag) c = ascii_upper(c);
  uint32_t crc = crc32_add(crc32_of(message_id), tag);
  return quoted_if_needed(message_id) + " " + hex8(crc);
}

std::optional<std::string> msgid_serial_added(std::string_view msgid, uint32_t n) {
  size_t blank = msgid.rfind(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  std::string_view serial = msgid.substr(blank + 1);
  if (serial.empty() || serial.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : serial) {
    int digit = ascii_hex_value(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return std::string(msgid.substr(0, blank + 1)) + hex8(value + n);
}
