#include "filters/glob.h"

#include <locale.h>
#include <wctype.h>

namespace {

// A byte that begins no UTF-8 character is read as a character of its own
// beyond Unicode, which only the same byte matches.
constexpr char32_t kStrayByte = 0x110000;

// The one locale whose case mapping is used, whatever the environment
// says: C.UTF-8 knows every script's. Without it only ASCII is folded.
locale_t folding_locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

char32_t fold_case(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  if (c >= kStrayByte) return c;
  locale_t locale = folding_locale();
  if (locale == static_cast<locale_t>(0)) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
}

// The character at `at` (advanced past it); a byte that is no start of a
// well-formed UTF-8 sequence is taken alone.
size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 0;
}

char32_t next_character(std::string_view text, size_t& at) {
  unsigned char lead = static_cast<unsigned char>(text[at]);
  size_t length = sequence_length(lead);
  if (length == 1) return static_cast<char32_t>(text[at++]);
  bool whole = length != 0 && at + length <= text.size();
  char32_t c = lead & (0x7F >> length);
  for (size_t i = 1; whole && i < length; ++i) {
    unsigned char next = static_cast<unsigned char>(text[at + i]);
    whole = (next & 0xC0) == 0x80;
    c = (c << 6) | (next & 0x3F);
  }
  if (!whole) {
    ++at;
    return kStrayByte + lead;
  }
  at += length;
  return c;
}

std::u32string folded_characters(std::string_view text) {
  std::u32string characters;
  characters.reserve(text.size());
  for (size_t at = 0; at < text.size();) characters.push_back(fold_case(next_character(text, at)));
  return characters;
}

// The end of the set that begins at `open` (a "["), the index of its "]";
// npos when it has none.
size_t set_end(std::string_view pattern, size_t open) {
  size_t at = open + 1;
  if (at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^')) ++at;
  if (at < pattern.size() && pattern[at] == ']') ++at;
  for (; at < pattern.size(); ++at) {
    if (pattern[at] == '\\' && at + 1 < pattern.size()) ++at;
    else if (pattern[at] == ']') return at;
  }
  return std::string_view::npos;
}

GlobToken set_token(std::string_view inside) {
  GlobToken token;
  token.kind = GlobToken::kSet;
  size_t at = 0;
  if (!inside.empty() && (inside[0] == '!' || inside[0] == '^')) {
    token.negated = true;
    ++at;
  }
  while (at < inside.size()) {
    if (inside[at] == '\\' && at + 1 < inside.size()) ++at;
    char32_t from = fold_case(next_character(inside, at));
    char32_t to = from;
    bool is_range = at + 1 < inside.size() && inside[at] == '-';
    if (is_range) {
      ++at;
      if (inside[at] == '\\' && at + 1 < inside.size()) ++at;
      to = fold_case(next_character(inside, at));
    }
    if (from <= to) token.ranges.emplace_back(from, to);
  }
  return token;
}

bool set_holds(const GlobToken& token, char32_t c) {
  bool inside = false;
  for (const auto& [from, to] : token.ranges)
    if (c >= from && c <= to) inside = true;
  return inside != token.negated;
}

bool token_takes(const GlobToken& token, char32_t c) {
  switch (token.kind) {
    case GlobToken::kCharacter: return token.character == c;
    case GlobToken::kAnyOne: return true;
    case GlobToken::kSet: return set_holds(token, c);
    case GlobToken::kAnyRun: return false;
  }
  return false;
}

}  // namespace

std::string glob_problem(std::string_view pattern) {
  for (size_t at = 0; at < pattern.size(); ++at) {
    if (pattern[at] == '\\') {
      if (at + 1 == pattern.size()) return "\\ at the end";
      ++at;
    } else if (pattern[at] == '[') {
      size_t end = set_end(pattern, at);
      if (end == std::string_view::npos) return "[ without its ]";
      at = end;
    }
  }
  return "";
}

Glob glob_compile(std::string_view pattern) {
  Glob glob;
  for (size_t at = 0; at < pattern.size();) {
    GlobToken token;
    char c = pattern[at];
    size_t end = c == '[' ? set_end(pattern, at) : std::string_view::npos;
    if (c == '*') {
      token.kind = GlobToken::kAnyRun;
      ++at;
      // A run of stars is one star, which keeps the match linear.
      if (!glob.tokens.empty() && glob.tokens.back().kind == GlobToken::kAnyRun) continue;
    } else if (c == '?') {
      token.kind = GlobToken::kAnyOne;
      ++at;
    } else if (end != std::string_view::npos) {
      token = set_token(pattern.substr(at + 1, end - at - 1));
      at = end + 1;
    } else {
      if (c == '\\' && at + 1 < pattern.size()) ++at;
      token.character = fold_case(next_character(pattern, at));
    }
    glob.tokens.push_back(std::move(token));
  }
  return glob;
}

// The usual walk with one point to come back to: the last star and where
// the text stood when it was met. A later star makes the earlier one's
// choices final, so no text position is tried twice for one star.
bool glob_match(const Glob& glob, std::string_view text) {
  const std::u32string characters = folded_characters(text);
  const std::vector<GlobToken>& tokens = glob.tokens;
  size_t t = 0;
  size_t c = 0;
  size_t star = std::string::npos;
  size_t star_text = 0;
  while (c < characters.size()) {
    if (t < tokens.size() && tokens[t].kind == GlobToken::kAnyRun) {
      star = t++;
      star_text = c;
    } else if (t < tokens.size() && token_takes(tokens[t], characters[c])) {
      ++t;
      ++c;
    } else if (star != std::string::npos) {
      t = star + 1;
      c = ++star_text;
    } else {
      return false;
    }
  }
  while (t < tokens.size() && tokens[t].kind == GlobToken::kAnyRun) ++t;
  return t == tokens.size();
}
