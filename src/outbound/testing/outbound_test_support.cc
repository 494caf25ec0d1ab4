#include "outbound/testing/outbound_test_support.h"

#include <cstring>

#include "identity/testing/identity_test_support.h"
#include "settings/ascii.h"

namespace outbound_testing {

void clear_sent_bits(const std::string& path) {
  identity_testing::OpenedArea opened(path);
  uint32_t highest = MsgHighMsg(opened.area());
  for (uint32_t number = 1; number <= highest; ++number) {
    HMSG message = MsgOpenMsg(opened.area(), MOPEN_RW, number);
    if (message == nullptr) continue;
    XMSG header;
    MsgReadMsg(message, &header, 0, 0, nullptr, 0, nullptr);
    header.attr &= ~MSGSENT;
    MsgWriteMsg(message, 0, &header, nullptr, 0, 0, 0, nullptr);
    MsgCloseMsg(message);
  }
}

// Turns "a\n.b\n" into "a\r\n..b\r\n.\r\n". A last line without LF still gets its CR LF, and an
// empty article gives just the closing dot line.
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
  // The character arrays are compared over their full size, so bytes left behind a string's zero
  // byte count as a difference too.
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

// The article's header lines, without their line ends.
std::vector<std::string> header_lines(const std::string& article) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < article.size()) {
    size_t end = article.find('\n', at);
    if (end == std::string::npos) end = article.size();
    std::string line = article.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The blank line ends the header, so body text that looks like a field is never returned. It
    // also means that callers can look at line[0] of each result.
    if (line.empty()) break;
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

std::optional<std::string> decode_q(const std::string& text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      bytes += ' ';
    } else if (text[i] == '=') {
      if (i + 2 >= text.size() || ascii_hex_value(text[i + 1]) < 0 || ascii_hex_value(text[i + 2]) < 0) return std::nullopt;
      bytes += static_cast<char>(ascii_hex_value(text[i + 1]) * 16 + ascii_hex_value(text[i + 2]));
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
    // Six bits come in per character and a byte goes out once eight are held. For "TWE=", T and W
    // give 19 * 64 + 22 = 1238 with 12 bits held, and 1238 >> 4 is 77, "M"; E then completes "a",
    // and the 2 bits left over are dropped.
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
    // The high bits of the lead byte give the length, for example 0xC3 >> 5 is 6, so two bytes.
    // Zero marks a byte that can't start a character, such as a stray continuation byte.
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    // A character cut off by the end is refused here, before its continuation bytes are read.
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
    if (colon == std::string::npos || !ascii_equal_any_case(line.substr(0, colon), name)) continue;
    size_t start = line.find_first_not_of(" \t", colon + 1);
    value = start == std::string::npos ? "" : line.substr(start);
  }
  return value;
}

std::vector<std::string> bad_header_lines(const std::string& article) {
  std::vector<std::string> bad;
  for (const std::string& line : header_lines(article)) {
    bool printable = true;
    // Bytes above 127 fail whether char is signed or not: they are either negative or not below
    // 127.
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
    char encoding = ascii_lower(value[q1 + 1]);
    std::string text = value.substr(q2 + 1, end - q2 - 1);
    std::optional<std::string> bytes = encoding == 'q' ? decode_q(text) : encoding == 'b' ? decode_b(text) : std::nullopt;
    if (!ascii_equal_any_case(charset, "UTF-8") || !bytes || !whole_utf8(*bytes) || word.size() > 75) {
      decoded.faults.push_back(word);
    }
    decoded.text += bytes.value_or(word);
    after_word = true;
    at = end + 2;
  }
  return decoded;
}

}  // namespace outbound_testing
