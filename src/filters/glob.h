// Shell-style patterns, as a sysop writes them in the kill file: "*" for
// any run of characters, "?" for one, "[...]" for one of a set ("[a-z]",
// "[!0-9]" or "[^0-9]" for one outside it, "]" first in the set for
// itself), and "\" before a character for that character alone. Matched
// against the whole text, without regard to case (in every script that
// has one), character by character in UTF-8; "/" and a leading "." are
// nothing special.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One step of a pattern.
struct GlobToken {
  enum Kind { kCharacter, kAnyOne, kAnyRun, kSet } kind = kCharacter;
  char32_t character = 0;                             // kCharacter, case folded
  std::vector<std::pair<char32_t, char32_t>> ranges;  // kSet: from, to (a lone one as both)
  bool negated = false;                               // kSet: "[!" or "[^"
};

struct Glob {
  std::vector<GlobToken> tokens;
};

// What keeps `pattern` from being one: "" when nothing does, else the
// fault ("[ without its ]", "\ at the end").
std::string glob_problem(std::string_view pattern);

// The pattern read into its steps; a pattern with a problem gives steps
// that match what they can (an unclosed "[" stands for itself).
Glob glob_compile(std::string_view pattern);

// True when the whole of `text` (UTF-8; a byte that is none stands for
// itself) matches. Work grows with the pattern's length times the text's,
// never faster, whatever the two hold.
bool glob_match(const Glob& glob, std::string_view text);
