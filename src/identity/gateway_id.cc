#include "identity/gateway_id.h"

#include <cstdio>

#include "identity/crc32.h"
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

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20; }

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

}  // namespace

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

std::optional<std::string> msgid_of_gated(std::string_view message_id) {
  std::optional<std::string_view> left = marked_left(message_id, kGatedMarker);
  if (!left) return std::nullopt;
  std::optional<std::string> msgid = decoded(*left);
  if (!msgid || msgid->empty()) return std::nullopt;
  for (char c : *msgid)
    if (is_control(c)) return std::nullopt;
  if (message_id_encode(*msgid) != *left) return std::nullopt;
  return msgid;
}

bool message_id_is_unidentified(std::string_view message_id) {
  return marked_left(message_id, kUnidentifiedMarker).has_value();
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
