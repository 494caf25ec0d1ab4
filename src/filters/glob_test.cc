#include "filters/glob.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct GlobCase {
  const char* pattern;
  const char* text;
  bool matches;
};

TEST(Glob, MatchesTheWholeTextWithoutCase) {
  const GlobCase cases[] = {
      {"*@spam.example", "Joe <joe@spam.example>", false},  // the ">" is left over
      {"*@spam.example*", "Joe <joe@SPAM.Example>", true},
      {"MAKE MONEY*", "make money fast", true},
      {"make money", "make money fast", false},
      {"", "", true},
      {"", "x", false},
      {"*", "", true},
      {"***", "anything at all", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbYcZ", false},
      {"a*b*c", "abcbc", true},
      {"?", "x", true},
      {"?", "", false},
      {"??", "x", false},
      {"???", "\xc3\xbc\xc3\x9f" "e", true},   // one ? is one character, not one byte
      {"gr\xc3\xbc\xc3\x9f" "e", "GR\xc3\x9c\xc3\x9f" "E", true},  // Ü folds to ü
      {"\xd0\xb6*", "\xd0\x96\xd1\x83\xd0\xba", true},  // Cyrillic Ж folds to ж
      {"[abc]x", "Bx", true},
      {"[abc]x", "dx", false},
      {"[a-f]*", "Easy", true},
      {"[!a-f]*", "Easy", false},
      {"[^a-f]*", "zeta", true},
      {"[]]", "]", true},
      {"[!]]", "]", false},
      {"[a-]", "-", true},
      {"x[0-9][0-9]", "X42", true},
      {"x[0-9][0-9]", "X4", false},
      {"[\xc3\xa0-\xc3\xbf]", "\xc3\x9c", true},  // à-ÿ holds ü, and so Ü
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"[*?]", "?", true},
      {"a\\[b", "a[b", true},
      {"*.example", ".example", true},
      {"comp.*", "comp.os.linux", true},
      {"comp.*", "alt.comp.x", false},
      {"\xff*", "\xff\xfe", true},   // bytes that are no UTF-8 stand for themselves
      {"?", "\xff", true},
      {"\xc3", "\xc3\xa4", false},
  };
  for (const GlobCase& c : cases)
    EXPECT_EQ(glob_match(glob_compile(c.pattern), c.text), c.matches)
        << "pattern " << c.pattern << " text " << c.text;
}

TEST(Glob, ProblemsAreNamed) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain", ""},     {"[a-z]*", ""},  {"[]]", ""},        {"\\[", ""},
      {"[abc", "[ without its ]"},        {"x[]", "[ without its ]"},
      {"a\\", "\\ at the end"},           {"[\\]", "[ without its ]"},
  };
  for (const auto& [pattern, problem] : cases) EXPECT_EQ(glob_problem(pattern), problem) << pattern;
}

// A pattern that would take a backtracking matcher exponential time takes
// this one no more than pattern times text.
TEST(Glob, StarsDoNotBacktrackWithoutEnd) {
  std::string pattern;
  for (int i = 0; i < 30; ++i) pattern += "*a";
  pattern += "*b";
  EXPECT_FALSE(glob_match(glob_compile(pattern), std::string(20000, 'a')));
  EXPECT_TRUE(glob_match(glob_compile(pattern), std::string(20000, 'a') + "b"));
}

}  // namespace
