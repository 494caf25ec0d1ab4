// The character classes Kelvo reads its texts by: ASCII alone, as the C
// library's "C" locale has them, whatever locale the program runs under.
#pragma once

// Blank, tab, LF, VT, FF and CR: isspace in the "C" locale.
inline bool is_c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A capital A to Z as its small letter; every other byte as it is.
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
