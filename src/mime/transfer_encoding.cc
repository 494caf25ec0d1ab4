#include "mime/transfer_encoding.h"

#include <array>
#include <cstdint>

#include "settings/ascii.h"

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t kNotBase64 = -1;

// The inverse of the alphabet, built at compile time: 'A' gives 0, '/' gives 63 and other bytes
// give -1. With 256 entries, any byte cast to unsigned char is a valid index.
constexpr std::array<int8_t, 256> kBase64Values = [] {
  std::array<int8_t, 256> values{};
  values.fill(kNotBase64);
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
  return values;
}();

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Length of the line end at `at` (CR LF, LF or a lone CR), 0 when none.
size_t line_end_length(std::string_view text, size_t at) {
  if (at >= text.size()) return 0;
  if (text[at] == '\n') return 1;
  if (text[at] != '\r') return 0;
  return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
}

// The blanks from `at` on; `at` past them when they end a line or the text.
size_t blanks_end(std::string_view text, size_t at) {
  while (at < text.size() && is_blank(text[at])) ++at;
  return at;
}

// The end of the text counts as a line end, so blanks or a '=' at the very end are treated as at
// the end of a line.
bool ends_line(std::string_view text, size_t at) {
  return at == text.size() || line_end_length(text, at) > 0;
}

// Only a is folded to lower case, so b has to be passed in lower case.
bool equals_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

// The name ends at a blank, line end, semicolon or comment. An empty value is identity as well.
TransferEncoding transfer_encoding_parse(std::string_view value) {
  size_t start = blanks_end(value, 0);
  size_t end = start;
  while (end < value.size() && value[end] != '(' && value[end] != ';' && !is_blank(value[end]) &&
         value[end] != '\r' && value[end] != '\n')
    ++end;
  std::string_view name = value.substr(start, end - start);
  if (equals_ci(name, "quoted-printable")) return TransferEncoding::kQuotedPrintable;
  if (equals_ci(name, "base64")) return TransferEncoding::kBase64;
  return TransferEncoding::kIdentity;
}

std::string transfer_decode_quoted_printable(std::string_view encoded) {
  std::string decoded;
  decoded.reserve(encoded.size());
  size_t at = 0;
  while (at < encoded.size()) {
    char c = encoded[at];
    if (c == '=') {
      int high = at + 1 < encoded.size() ? ascii_hex_value(encoded[at + 1]) : -1;
      int low = at + 2 < encoded.size() ? ascii_hex_value(encoded[at + 2]) : -1;
      if (high >= 0 && low >= 0) {
        decoded += static_cast<char>(high * 16 + low);
        at += 3;
        continue;
      }
      size_t after = blanks_end(encoded, at + 1);
      if (ends_line(encoded, after)) {  // soft line break
        at = after + line_end_length(encoded, after);
        continue;
      }
      decoded += c;
      ++at;
    } else if (is_blank(c)) {
      size_t after = blanks_end(encoded, at);
      if (!ends_line(encoded, after)) decoded.append(encoded.substr(at, after - at));
      at = after;
    } else {
      decoded += c;
      ++at;
    }
  }
  return decoded;
}

std::string transfer_decode_base64(std::string_view encoded) {
  std::string decoded;
  decoded.reserve(encoded.size() / 4 * 3 + 3);
  uint32_t group = 0;
  int held = 0;
  for (char c : encoded) {
    // The first '=' ends the data; the characters held so far are written out after the loop.
    if (c == '=') break;
    int8_t value = kBase64Values[static_cast<unsigned char>(c)];
    // Line ends and blanks are skipped here too, so wrapped input needs no preparation.
    if (value == kNotBase64) continue;
    group = group << 6 | static_cast<uint32_t>(value);
    if (++held == 4) {
      // Four values of 6 bits make three bytes, and each cast keeps the low 8 bits. "TWFu" is 19,
      // 22, 5, 46, which packs to 0x4D616E, "Man".
      decoded += static_cast<char>(group >> 16);
      decoded += static_cast<char>(group >> 8);
      decoded += static_cast<char>(group);
      group = 0;
      held = 0;
    }
  }
  // Two characters hold 12 bits, one byte and 4 spare bits: "TQ" gives 19 * 64 + 16 = 1232, and
  // 1232 >> 4 is 77, 'M'. Three hold 18 bits, two bytes and 2 spare bits. A single one has too few
  // bits for a byte and is dropped.
  if (held == 2) {
    decoded += static_cast<char>(group >> 4);
  } else if (held == 3) {
    decoded += static_cast<char>(group >> 10);
    decoded += static_cast<char>(group >> 2);
  }
  return decoded;
}

// The result is one unbroken line, four characters for each three bytes begun: 4 bytes give (4 +
// 2) / 3 * 4 = 8.
std::string transfer_encode_base64(std::string_view bytes) {
  std::string encoded;
  encoded.reserve((bytes.size() + 2) / 3 * 4);
  size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    // The casts to unsigned char stop a byte of 0x80 or more from being sign-extended over its
    // neighbours in the group.
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 16 |
                     static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
                     static_cast<unsigned char>(bytes[at + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) encoded += kBase64Alphabet[group >> shift & 63];
  }
  size_t rest = bytes.size() - at;
  if (rest > 0) {
    // The missing bytes count as zero bits and '=' fills the group to four characters: a lone 'M'
    // gives "TQ==".
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 16;
    if (rest == 2) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    encoded += kBase64Alphabet[group >> 18 & 63];
    encoded += kBase64Alphabet[group >> 12 & 63];
    encoded += rest == 2 ? kBase64Alphabet[group >> 6 & 63] : '=';
    encoded += '=';
  }
  return encoded;
}

std::string transfer_decode(TransferEncoding encoding, std::string_view body) {
  switch (encoding) {
    case TransferEncoding::kQuotedPrintable:
      return transfer_decode_quoted_printable(body);
    case TransferEncoding::kBase64:
      return transfer_decode_base64(body);
    case TransferEncoding::kIdentity:
      break;
  }
  return std::string(body);
}
