/*
 * Exercises the splitting, wrapping and cutting of message text by feeding it literal and
 * generated bytes and comparing the result exactly. Most cases go through a helper that adds the
 * closing zero byte, runs append_body into a fresh buffer and returns the article as a string. The
 * ASCII check, the cursor arithmetic and the growth of the buffer are tested by direct calls,
 * since the joined body does not show them. Each test builds its own text and buffer, so the tests
 * can run in any order.
 */
#include "outbound/body_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The body lines of `text` as append_body writes them, LF-ended, joined.
std::string body_of(const std::string& text) {
  std::string held = text + '\0';  // the zero byte that always follows the text
  GrowBuffer article{kExportBufferStep};
  buffer_reserve(article, kExportBufferStep);
  // The length leaves out the added zero byte. Counted as text it would end a line itself: "b\r"
  // would give "b\n\n" instead of "b\n".
  append_body(article, held.data(), static_cast<int32_t>(text.size()));
  return std::string(article.data.get(), article.length);
}

// The alphabet repeats after 26, and with the default `first` the result holds no blank or dash,
// so a break or a tear line can come only from what a case adds to it.
std::string letters(int count, char first = 'a') {
  std::string s;
  for (int i = 0; i < count; ++i) s += static_cast<char>(first + i % 26);
  return s;
}

// `text` is given without the closing zero byte, which body_of adds; `name` is printed when the
// case fails.
struct BodyCase {
  const char* name;
  std::string text;
  std::string body;
};

TEST(AppendBody, LineEndsAndWrapping) {
  const std::string l64 = letters(64);
  const std::string l100 = letters(100);
  // Literals are split after some escapes because a following "b" or "F" would be read as another
  // hex digit. Texts with a zero byte inside need an explicit length. The case with a blank in
  // first place guards progress: a break at byte 0 would give the whole line back, and the walk
  // would never advance. In "the last blank is the break", the first line is cut at byte 5; the
  // next begins with the returned blank, takes 69 letters and leaves one for a third line.
  const BodyCase cases[] = {
      {"CR line ends", "Hello\rWorld\r", "Hello\nWorld\n"},
      {"CR LF is one line end", "a\r\nb", "a\nb\n"},
      {"LF CR is two", "a\n\rb", "a\n\nb\n"},
      {"the soft CR U+008D ends a line", "a\xc2\x8d" "b", "a\nb\n"},
      {"a lone byte 0x8D is no line end", "\xd1\x8d\x8d" "b", "\xd1\x8d\x8d" "b\n"},
      {"U+00C2 followed by another character stays", "\xc2\xa0\xc2" "b", "\xc2\xa0\xc2" "b\n"},
      {"zero byte ends a line", std::string("a\0b", 3), "a\nb\n"},
      {"CR then zero byte at the end", std::string("a\r\0", 3), "a\n\n"},
      {"empty lines stay", "a\r\r\rb\r", "a\n\n\nb\n"},
      {"69 characters pass whole", letters(69) + "\r", letters(69) + "\n"},
      {"70 characters then CR are broken at the blank",
       l64 + " " + "vwxyz" + "\r", l64 + "\n vwxyz\n"},
      {"100 letters without a blank", l100 + "\r",
       l100.substr(0, 70) + "\n" + l100.substr(70) + "\n"},
      {"70 characters at the very end pass whole", letters(70), letters(70) + "\n"},
      {"70 characters and a line end without a blank", letters(70) + "\r",
       letters(70) + "\n\n"},
      {"a blank only in the first place is no break point", " " + letters(75) + "\r",
       " " + letters(69) + "\n" + letters(75).substr(69) + "\n"},
      {"the last blank is the break", "aa bb " + letters(70) + "\r",
       "aa bb\n " + letters(69) + "\n" + letters(70).substr(69) + "\n"},
      {"long line of words breaks again and again",
       std::string(30, 'w') + " " + std::string(30, 'x') + " " + std::string(30, 'y') + " " +
           std::string(30, 'z'),
       std::string(30, 'w') + " " + std::string(30, 'x') + "\n " + std::string(30, 'y') + " " +
           std::string(30, 'z') + "\n"},
      {"non-ASCII characters, tabs and trailing blanks pass", "\xc3\xa9t\xc3\xa9\t \x01\xc3\xbf  \r",
       "\xc3\xa9t\xc3\xa9\t \x01\xc3\xbf  \n"},
      {"kludge and SEEN-BY lines before the tear line pass", "\x01" "FOO\rSEEN-BY: 1/2\r",
       "\x01" "FOO\nSEEN-BY: 1/2\n"},
  };
  for (const BodyCase& c : cases) EXPECT_EQ(body_of(c.text), c.body) << c.name;
}

// The characters of the wrapping cases above in two, three and four bytes.
TEST(AppendBody, WrapsByCharactersNotBytes) {
  const std::string cyrillic = "\xd0\x96";            // Zhe, two bytes
  const std::string euro = "\xe2\x82\xac";           // three bytes
  const std::string emoji = "\xf0\x9f\x98\x80";      // four bytes
  // The count constructor of std::string repeats a single byte, so characters of several bytes are
  // joined in a loop.
  auto times = [](const std::string& character, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += character;
    return s;
  };
  // The blank case has 64 * 3 + 1 + 5 * 4 = 213 bytes but just 70 characters; the search runs back
  // over bytes and finds the blank at byte 192. In the last case the count reaches 70 at the lead
  // byte of the emoji, yet its three continuation bytes are still copied, and "x" is what makes
  // the line full.
  const BodyCase cases[] = {
      {"69 two-byte characters pass whole", times(cyrillic, 69) + "\r", times(cyrillic, 69) + "\n"},
      {"70 at the very end pass whole", times(euro, 70), times(euro, 70) + "\n"},
      {"100 without a blank: 70 and 30, no character split", times(cyrillic, 100) + "\r",
       times(cyrillic, 70) + "\n" + times(cyrillic, 30) + "\n"},
      {"broken at the last blank of 70 characters",
       times(euro, 64) + " " + times(emoji, 5) + "\r", times(euro, 64) + "\n " + times(emoji, 5) + "\n"},
      {"a character of four bytes as the 70th stays whole", letters(69) + emoji + "x\r",
       letters(69) + emoji + "\nx\n"},
  };
  for (const BodyCase& c : cases) EXPECT_EQ(body_of(c.text), c.body) << c.name;
}

// Invariants over texts of mixed widths: no line holds more than 70
// characters, each holds whole characters, and the lines joined again are
// the text.
TEST(AppendBody, EveryLineIsWholeCharactersAndNothingIsLost) {
  // No piece holds a dash, so no tear line can cut a text short, and CR is the one line end among
  // them.
  const std::string pieces[] = {"a", " ", "\xc3\xa9", "\xd0\x96", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\r"};
  // The fixed seed gives the same texts on every run, so a failing round can be repeated.
  unsigned seed = 12345;
  for (int round = 0; round < 200; ++round) {
    std::string text;
    for (int i = 0; i < 400; ++i) {
      seed = seed * 1103515245 + 12345;
      // The low bits of such a generator repeat after short periods, so the pick comes from the
      // higher ones.
      size_t pick = (seed >> 16) % std::size(pieces);
      if (pick == std::size(pieces) - 1 && (seed >> 8) % 8 != 0) pick = 0;  // rare line ends
      text += pieces[pick];
    }
    std::string body = body_of(text);
    std::string joined;
    size_t start = 0;
    while (start < body.size()) {
      size_t end = body.find('\n', start);
      std::string line = body.substr(start, end - start);
      int characters = 0;
      for (unsigned char byte : line) characters += (byte & 0xC0) != 0x80;
      EXPECT_LE(characters, kWrapWidth) << line;
      // A character cut in two leaves its continuation bytes at the start of the next line, which
      // this check catches.
      ASSERT_TRUE(line.empty() || (static_cast<unsigned char>(line[0]) & 0xC0) != 0x80) << line;
      ASSERT_FALSE(!line.empty() && static_cast<unsigned char>(line.back()) >= 0xC0) << line;
      joined += line;
      start = end + 1;
    }
    // A blank at a break moves to the next line and is not dropped, so taking out the CRs is
    // enough to make both sides equal.
    std::string without_ends = text;
    std::erase(without_ends, '\r');
    EXPECT_EQ(joined, without_ends) << "round " << round;
  }
}

// Bytes that are no UTF-8 (the conversion lets none through, but the line
// buffer must hold whatever comes): continuation bytes without a lead fill
// a line at 280 bytes.
TEST(AppendBody, ContinuationBytesAloneFillALineAt280Bytes) {
  // Continuation bytes never raise the character count, so only the byte limit of 70 * 4 stops a
  // line: 600 = 280 + 280 + 40.
  std::string text(600, '\x80');
  std::string body = body_of(text);
  EXPECT_EQ(body, std::string(280, '\x80') + "\n" + std::string(280, '\x80') + "\n" +
                      std::string(40, '\x80') + "\n");
}

TEST(BodyIsAscii, CountsTheSentLinesOnly) {
  struct AsciiCase {
    std::string text;
    bool ascii;
  };
  // The two cases of 70 letters differ in what the wrapped rest begins with: "---" makes it a tear
  // line, so its accent does not count, while a rest that is the accent alone does.
  const AsciiCase cases[] = {
      {"Hi\r--- x\r * Origin: Caf\xc3\xa9 (1:2/3)\r", true},
      {"Caf\xc3\xa9\r", false},
      {"a\xc2\x8d" "b\r", true},
      {"---\rCaf\xc3\xa9\r", true},
      {"", true},
      {letters(70) + "--- \xc3\xa9\r", true},
      {letters(70) + "\xc3\xa9\r", false},
  };
  for (const AsciiCase& c : cases) {
    std::string held = c.text + '\0';
    EXPECT_EQ(body_is_ascii(held.data(), static_cast<int32_t>(c.text.size())), c.ascii) << c.text;
  }
}

TEST(AppendBody, TearLineEndsTheBody) {
  // The tear line is looked for in lines after wrapping, so a cut at 70 can create one. With three
  // dashes at the very end, the byte compared with a fourth dash is the zero that next_body_line
  // writes after the line.
  const BodyCase cases[] = {
      {"tear line with editor name", "Hi\r--- GoldED 3.0\r * Origin: x (1:2/3)\rSEEN-BY: 1/2\r",
       "Hi\n"},
      {"exactly three dashes", "Hi\r---\rafter\r", "Hi\n"},
      {"three dashes at the very end", "Hi\r---", "Hi\n"},
      {"ten dashes are no tear line", "Hi\r----------\rafter\r", "Hi\n----------\nafter\n"},
      {"two dashes are no tear line", "Hi\r--\rafter\r", "Hi\n--\nafter\n"},
      {"text that begins with a tear line", "---\rHi\r", ""},
      {"no tear line: origin and SEEN-BY go along", "Hi\r * Origin: x (1:2/3)\rSEEN-BY: 1/2\r",
       "Hi\n * Origin: x (1:2/3)\nSEEN-BY: 1/2\n"},
      {"a piece cut at 70 without a blank that begins with dashes ends the body",
       letters(70) + "--- x\rafter\r", letters(70) + "\n"},
  };
  for (const BodyCase& c : cases) EXPECT_EQ(body_of(c.text), c.body) << c.name;
}

TEST(NextBodyLine, BreakGivesBackTheBlankAndWhatFollows) {
  std::string text = letters(64) + " vwxyz\rnext";
  text += '\0';
  // The text is 64 + 6 + 1 + 4 = 75 bytes without the zero. The calls below share this cursor and
  // depend on their order: they leave 11, 4, 0 and 0 bytes.
  BodyCursor cursor{text.data(), static_cast<int32_t>(text.size() - 1)};
  char line[kComposedArticleLineSize];
  EXPECT_EQ(next_body_line(cursor, line), 64);
  EXPECT_EQ(std::string(line), letters(64));
  EXPECT_EQ(cursor.remaining, static_cast<int32_t>(text.size() - 1 - 64));
  EXPECT_EQ(cursor.position, text.data() + 64);
  EXPECT_EQ(next_body_line(cursor, line), 6);
  EXPECT_EQ(std::string(line), " vwxyz");
  EXPECT_EQ(next_body_line(cursor, line), 4);
  EXPECT_EQ(cursor.remaining, 0);
  // An empty line in the text also returns 0, so a caller must look at `remaining`, not at the
  // length, to know when to stop.
  EXPECT_EQ(next_body_line(cursor, line), 0) << "no bytes left: the line is empty";
  EXPECT_EQ(std::string(line), "");
}

TEST(AppendBody, ArticleBufferGrowsByOneStepWhenALineWouldNotFit) {
  GrowBuffer article{kExportBufferStep};
  buffer_reserve(article, kExportBufferStep);
  std::string head(3990, 'h');
  buffer_append(article, head.data(), static_cast<uint32_t>(head.size()));
  std::string text = letters(20) + "\r" + '\0';
  // The 21 bytes are 20 letters and the CR; with the LF in place of the CR the article comes to
  // 3990 + 21 = 4011 bytes.
  append_body(article, text.data(), 21);
  EXPECT_EQ(article.capacity, 8000u);
  EXPECT_EQ(std::string(article.data.get(), article.length), head + letters(20) + "\n");
}

TEST(AppendBody, LargeTextKeepsEveryByte) {
  std::string text;
  std::string expected;
  for (int i = 0; i < 500; ++i) {
    // The longest line has 9 + 59 = 68 characters, so none is wrapped and the expected body
    // differs from the text only in its line ends.
    std::string line = "line " + std::to_string(i) + " " + letters(i % 60);
    text += line + "\r";
    expected += line + "\n";
  }
  EXPECT_EQ(body_of(text), expected);
}

}  // namespace
