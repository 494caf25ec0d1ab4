// The character classes Kelvo reads its texts by: ASCII alone, as the C
// library's "C" locale has them, whatever locale the program runs under.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// Blank, tab, LF, VT, FF and CR: isspace in the "C" locale.
inline bool is_c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The value of a hex digit, small or capital; -1 for every other byte.
inline int ascii_hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A capital A to Z as its small letter; every other byte as it is.
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The same text but for the case of ASCII letters: header field names,
// kludge names, host names, keywords. Other bytes compare as they are.
inline bool ascii_equal_any_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Whether `text` begins with `prefix`, ASCII letters in either case.
inline bool ascii_starts_with_any_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && ascii_equal_any_case(text.substr(0, prefix.size()), prefix);
}

// CR, NUL and 0x01: the bytes a line of an article cannot keep as they are
// in a FidoNet message, where CR ends a line, NUL ends the text and 0x01
// begins a kludge.
inline bool is_line_control_byte(char c) { return c == '\r' || c == '\0' || c == '\x01'; }

// The position of the first line control byte in `text` from `from` on;
// npos when there is none. Eight bytes at a time: every line of every
// article is looked through.
inline size_t ascii_find_line_control(std::string_view text, size_t from = 0) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighs = 0x8080808080808080;
  // A byte of `word` is zero: the classic test, exact for the first such byte.
  auto has_zero = [](uint64_t word) { return (word - kOnes) & ~word & kHighs; };
  size_t at = from;
  for (uint64_t word; at + sizeof word <= text.size(); at += sizeof word) {
    std::memcpy(&word, text.data() + at, sizeof word);
    if (has_zero(word) | has_zero(word ^ kOnes) | has_zero(word ^ (kOnes * '\r'))) break;
  }
  for (; at < text.size(); ++at)
    if (is_line_control_byte(text[at])) return at;
  return std::string_view::npos;
}
