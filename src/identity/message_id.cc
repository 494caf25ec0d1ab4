#include "identity/message_id.h"

#include <cstdio>
#include <vector>

#include "settings/ascii.h"
#include "settings/fnv_hash.h"
#include "settings/text_split.h"

namespace {

constexpr std::string_view kFidoMarker = "fido";
constexpr std::string_view kEscapedMarker = "fidox";
constexpr std::string_view kAreaMarker = "fidoa";
constexpr char kEscape = '=';
constexpr size_t kSerialDigitsMax = 8;
constexpr uint32_t kAddressPartMax = 65535;

// The fields of a MSGID in its plain form, as they stand in its text.
struct PlainMsgid {
  std::string_view zone, net, node;
  std::string_view point;       // empty when the address has none
  std::string_view ftn_domain;  // empty when the address has none
  std::string_view serial;
};

bool is_hex_digit(char c) { return ascii_hex_value(c) >= 0; }

// Bytes that stand for themselves in the fidox form and in an FTN domain.
bool is_plain_byte(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '_'; }

bool all_of(std::string_view text, bool (*test)(char)) {
  for (char c : text)
    if (!test(c)) return false;
  return true;
}

// A decimal number as Kelvo writes one: "0", or digits without a leading
// zero, at most `max`.
bool is_plain_number(std::string_view text, uint64_t max) {
  if (text.empty() || text.size() > 10 || !all_of(text, is_ascii_digit)) return false;
  if (text.size() > 1 && text[0] == '0') return false;
  uint64_t value = 0;
  for (char c : text) value = value * 10 + static_cast<uint64_t>(c - '0');
  return value <= max;
}

bool is_serial(std::string_view text) {
  return !text.empty() && text.size() <= kSerialDigitsMax && all_of(text, is_hex_digit);
}

bool is_ftn_domain(std::string_view text) { return !text.empty() && all_of(text, is_plain_byte); }

// Takes the text up to `stop` off the front of `rest`; none when `stop`
// is not there.
std::optional<std::string_view> take_until(std::string_view& rest, char stop) {
  size_t at = rest.find(stop);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view taken = rest.substr(0, at);
  rest.remove_prefix(at + 1);
  return taken;
}

std::optional<PlainMsgid> plain_msgid(std::string_view msgid) {
  PlainMsgid plain;
  std::string_view rest = msgid;
  std::optional<std::string_view> address = take_until(rest, ' ');
  if (!address || !is_serial(rest)) return std::nullopt;
  plain.serial = rest;
  std::string_view text = *address;
  size_t at_sign = text.find('@');
  if (at_sign != std::string_view::npos) {
    plain.ftn_domain = text.substr(at_sign + 1);
    if (!is_ftn_domain(plain.ftn_domain)) return std::nullopt;
    text = text.substr(0, at_sign);
  }
  std::optional<std::string_view> zone = take_until(text, ':');
  std::optional<std::string_view> net = take_until(text, '/');
  if (!zone || !net) return std::nullopt;
  plain.zone = *zone;
  plain.net = *net;
  size_t dot = text.find('.');
  plain.node = text.substr(0, dot);
  if (dot != std::string_view::npos) {
    plain.point = text.substr(dot + 1);
    if (plain.point == "0") return std::nullopt;  // the plain form leaves a point 0 out
  }
  for (std::string_view number : {plain.zone, plain.net, plain.node})
    if (!is_plain_number(number, kAddressPartMax)) return std::nullopt;
  if (dot != std::string_view::npos && !is_plain_number(plain.point, kAddressPartMax))
    return std::nullopt;
  return plain;
}

std::string wrapped(std::string_view left, std::string_view domain) {
  std::string id = "<";
  id += left;
  id += '@';
  id += domain;
  id += '>';
  return id;
}

std::string fido_left(const PlainMsgid& plain) {
  std::string left(kFidoMarker);
  for (std::string_view field : {plain.serial, plain.point.empty() ? "0" : plain.point, plain.node,
                                 plain.net, plain.zone}) {
    left += '.';
    left += field;
  }
  if (!plain.ftn_domain.empty()) {
    left += '.';
    left += plain.ftn_domain;
  }
  return left;
}

std::string escaped_left(std::string_view msgid) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string left(kEscapedMarker);
  left += '.';
  for (char c : msgid) {
    if (is_plain_byte(c)) {
      left += c;
      continue;
    }
    auto byte = static_cast<unsigned char>(c);
    left += kEscape;
    left += kHex[byte >> 4];
    left += kHex[byte & 0x0F];
  }
  return left;
}

// The id-left of a Message-ID under `domain`; none for another shape or domain.
std::optional<std::string_view> left_part(std::string_view id, std::string_view domain) {
  if (id.size() < 3 || id.front() != '<' || id.back() != '>') return std::nullopt;
  std::string_view inner = id.substr(1, id.size() - 2);
  size_t at_sign = inner.rfind('@');
  if (at_sign == std::string_view::npos || !ascii_equal_any_case(inner.substr(at_sign + 1), domain))
    return std::nullopt;
  return inner.substr(0, at_sign);
}

std::optional<DerivedMessageId> parse_fido(const std::vector<std::string_view>& fields) {
  if (fields.size() != 6 && fields.size() != 7) return std::nullopt;
  std::string msgid = std::string(fields[5]) + ":" + std::string(fields[4]) + "/" + std::string(fields[3]);
  if (fields[2] != "0") msgid += "." + std::string(fields[2]);
  if (fields.size() == 7) msgid += "@" + std::string(fields[6]);
  msgid += " " + std::string(fields[1]);
  // Every field is checked as the MSGID's: the point field "0" stands for
  // no point, since a plain MSGID never has ".0".
  if (!plain_msgid(msgid)) return std::nullopt;
  return DerivedMessageId{MessageIdForm::kFido, msgid};
}

int capital_hex_value(char c) {
  bool small = c >= 'a' && c <= 'f';
  return small ? -1 : ascii_hex_value(c);  // small letters are not what escaped_left writes
}

std::optional<DerivedMessageId> parse_escaped(std::string_view text) {
  std::string msgid;
  for (size_t i = 0; i < text.size(); ++i) {
    if (is_plain_byte(text[i])) {
      msgid += text[i];
      continue;
    }
    if (text[i] != kEscape || i + 2 >= text.size()) return std::nullopt;
    int high = capital_hex_value(text[i + 1]);
    int low = capital_hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    char byte = static_cast<char>(high * 16 + low);
    if (is_plain_byte(byte)) return std::nullopt;  // would have stood for itself
    msgid += byte;
    i += 2;
  }
  // A plain MSGID is made into the fido form, never into this one.
  if (msgid.empty() || plain_msgid(msgid)) return std::nullopt;
  return DerivedMessageId{MessageIdForm::kFidoEscaped, msgid};
}

bool read_hex(std::string_view text, size_t digits, uint64_t* value) {
  if (text.size() != digits) return false;
  *value = 0;
  for (char c : text) {
    bool capital = c >= 'A' && c <= 'F';
    int digit = capital ? -1 : ascii_hex_value(c);  // capitals are not what the fidoa form writes
    if (digit < 0) return false;
    *value = *value * 16 + static_cast<uint64_t>(digit);
  }
  return true;
}

std::optional<DerivedMessageId> parse_area(const std::vector<std::string_view>& fields) {
  uint64_t hash = 0, date = 0;
  if (fields.size() != 4 || !read_hex(fields[1], 16, &hash) ||
      !is_plain_number(fields[2], UINT32_MAX) || !read_hex(fields[3], 8, &date))
    return std::nullopt;
  DerivedMessageId parsed{MessageIdForm::kFidoArea, ""};
  parsed.area_hash = hash;
  parsed.uid = static_cast<uint32_t>(std::stoul(std::string(fields[2])));
  parsed.date_written = DateStamp{static_cast<uint16_t>(date >> 16), static_cast<uint16_t>(date)};
  return parsed;
}

bool is_atext(char c) {
  static constexpr std::string_view kSpecials = "!#$%&'*+-/=?^_`{|}~";
  return is_ascii_letter(c) || is_ascii_digit(c) || kSpecials.find(c) != std::string_view::npos;
}

bool is_dot_atom_text(std::string_view text) {
  if (text.empty()) return false;
  for (std::string_view atom : text_split(text, '.'))
    if (atom.empty() || !all_of(atom, is_atext)) return false;
  return true;
}

// RFC 5536's mdtext: printable ASCII but '[', '\' and ']' (and '>' here,
// which would end the msg-id).
bool is_mdtext(char c) { return c >= 33 && c <= 126 && c != '[' && c != '\\' && c != ']' && c != '>'; }

bool is_no_fold_literal(std::string_view text) {
  return text.size() >= 2 && text.front() == '[' && text.back() == ']' &&
         all_of(text.substr(1, text.size() - 2), is_mdtext);
}

}  // namespace

uint64_t message_id_area_hash(std::string_view area_path) { return fnv1a_64(area_path); }

std::optional<std::string> message_id_from_msgid(std::string_view msgid, std::string_view domain) {
  if (msgid.empty()) return std::nullopt;
  std::optional<PlainMsgid> plain = plain_msgid(msgid);
  std::string id = wrapped(plain ? fido_left(*plain) : escaped_left(msgid), domain);
  if (id.size() > kMessageIdMax) return std::nullopt;
  return id;
}

std::string message_id_from_area(std::string_view area_path, uint32_t uid, DateStamp date_written,
                                 std::string_view domain) {
  char left[64];
  std::snprintf(left, sizeof left, "%.*s.%016llx.%lu.%04x%04x", static_cast<int>(kAreaMarker.size()),
                kAreaMarker.data(), static_cast<unsigned long long>(message_id_area_hash(area_path)),
                static_cast<unsigned long>(uid), date_written.date, date_written.time);
  return wrapped(left, domain);
}

std::string message_id_derive(const MessageOrigin& origin, std::string_view domain) {
  std::optional<std::string> from_msgid = message_id_from_msgid(origin.msgid, domain);
  if (from_msgid) return *from_msgid;
  return message_id_from_area(origin.area_path, origin.uid, origin.date_written, domain);
}

std::optional<DerivedMessageId> message_id_parse(std::string_view message_id,
                                                 std::string_view domain) {
  std::optional<std::string_view> left = left_part(message_id, domain);
  if (!left) return std::nullopt;
  size_t dot = left->find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view marker = left->substr(0, dot);
  if (marker == kEscapedMarker) return parse_escaped(left->substr(dot + 1));
  std::vector<std::string_view> fields = text_split(*left, '.');
  if (marker == kFidoMarker) return parse_fido(fields);
  if (marker == kAreaMarker) return parse_area(fields);
  return std::nullopt;
}

bool message_id_is_valid(std::string_view message_id) {
  if (message_id.size() > kMessageIdMax || message_id.size() < 5) return false;
  if (message_id.front() != '<' || message_id.back() != '>') return false;
  std::string_view inner = message_id.substr(1, message_id.size() - 2);
  size_t at_sign = inner.find('@');
  if (at_sign == std::string_view::npos) return false;
  std::string_view right = inner.substr(at_sign + 1);
  return is_dot_atom_text(inner.substr(0, at_sign)) &&
         (is_dot_atom_text(right) || is_no_fold_literal(right));
}
