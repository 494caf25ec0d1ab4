#include "inbound/control_lines.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "settings/ascii.h"
#include "settings/text_split.h"

namespace {

constexpr std::string_view kOriginPairStart = "---\r * Origin: ";

// The size is tested before line[3] is read. "--- x" is a tear line; "----" and "---x" are not,
// since their fourth byte is no white space.
bool is_tear_line(std::string_view line) {
  return line == "---" || (line.size() >= 4 && line.starts_with("---") && is_c_space(line[3]));
}

const char* kind_name(ControlLine kind) {
  switch (kind) {
    case ControlLine::kText:
      return "text";
    case ControlLine::kKludge:
      return "a kludge";
    case ControlLine::kSeenBy:
      return "a SEEN-BY line";
    case ControlLine::kTear:
      return "a tear line";
    case ControlLine::kOrigin:
      return "an origin line";
  }
  return "";
}

// The bytes for a fault report: printable ASCII as it is, the rest as \xNN.
std::string shown(std::string_view bytes) {
  std::string text = "\"";
  // Unsigned, because a negative char would reach %02X as a negative int and print as eight
  // digits. Backslash and quote are escaped too, so a \x in a report can only come from an escaped
  // byte.
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      text.push_back(static_cast<char>(c));
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      text += escaped;
    }
  }
  return text + "\"";
}

std::string fault(std::string_view what, std::string_view bytes) {
  return std::string(what) + ": " + shown(bytes);
}

bool holds_any(std::string_view bytes, std::string_view of) {
  return bytes.find_first_of(of) != std::string_view::npos;
}

std::optional<std::string> origin_fault(std::string_view text, std::string_view origin) {
  if (!origin.starts_with(kOriginPairStart))
    return fault("the origin pair is not the gateway's", origin);
  // The prefix has a CR of its own, so only what follows it is searched.
  std::string_view origin_text = origin.substr(kOriginPairStart.size());
  if (holds_any(origin_text, "\r\n\x01"))
    return fault("the origin line is more than one line", origin);
  if (!text.ends_with(origin)) return fault("the text does not end with the origin pair", text);
  return std::nullopt;
}

std::optional<std::string> article_text_fault(std::string_view from_article) {
  if (holds_any(from_article, std::string_view("\x01\0", 2)))
    return fault("the text holds 0x01 or NUL", from_article);
  if (from_article.starts_with("AREA:"))
    return fault("the text begins with an AREA line", from_article);
  std::vector<std::string_view> lines = text_split(from_article, '\r');
  for (size_t i = 0; i < lines.size(); ++i) {
    ControlLine kind = control_line_kind(lines[i]);
    if (kind != ControlLine::kText)
      return fault("text line " + std::to_string(i + 1) + " is " + kind_name(kind), lines[i]);
  }
  return std::nullopt;
}

std::optional<std::string> control_fault(std::string_view control) {
  if (control.empty()) return std::nullopt;
  if (!control.starts_with('\x01'))
    return fault("the control information starts with text", control);
  for (std::string_view kludge : text_split(control.substr(1), '\x01')) {
    if (!kludge.starts_with("RFC-")) return fault("a kludge is not an RFC- kludge", kludge);
    if (holds_any(kludge, std::string_view("\r\n\0", 3)))
      return fault("a kludge is more than one line", kludge);
  }
  return std::nullopt;
}

std::optional<std::string> field_fault(const char* name, const char* field, size_t size) {
  std::string_view value(field, strnlen(field, size));
  // No NUL within the field's size: a field of 36 bytes can hold 35 at most.
  if (value.size() == size) return fault(std::string("the ") + name + " field has no end", value);
  if (holds_any(value, "\r\n\x01"))
    return fault(std::string("the ") + name + " field is more than one line", value);
  return std::nullopt;
}

}  // namespace

ControlLine control_line_kind(std::string_view line) {
  if (line.starts_with('\x01')) return ControlLine::kKludge;
  if (line.starts_with("SEEN-BY:")) return ControlLine::kSeenBy;
  if (is_tear_line(line)) return ControlLine::kTear;
  if (line.starts_with(" * Origin:")) return ControlLine::kOrigin;
  return ControlLine::kText;
}

std::string_view control_bytes_replaced(std::string_view line, std::string& scratch) {
  if (ascii_find_line_control(line) == std::string_view::npos) return line;
  scratch.assign(line);
  for (char& c : scratch) {
    if (c == '\r')
      c = ' ';
    else if (c == '\x01' || c == '\0')
      c = kControlByteStandIn;
  }
  return scratch;
}

std::optional<std::string> control_structure_fault(const InboundMessage& message) {
  std::string_view text = grow_buffer_view(message.text);
  std::string_view origin(message.origin_line, strnlen(message.origin_line, kOriginLineSize));
  // This must come first: it proves that the text ends with the origin, without which the
  // subtraction below could wrap round.
  if (auto found = origin_fault(text, origin)) return found;
  if (auto found = article_text_fault(text.substr(0, text.size() - origin.size()))) return found;
  if (auto found = control_fault(grow_buffer_view(message.control))) return found;
  if (auto found = field_fault("from name", message.from_name, kFromNameSize)) return found;
  if (auto found = field_fault("to name", message.to_name, kToNameSize)) return found;
  return field_fault("subject", message.subject, kSubjectSize);
}
