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
  append_body(article, held.data(), static_cast<int32_t>(text.size()));
  return std::string(article.data.get(), article.length);
}

std::string letters(int count, char first = 'a') {
  std::string s;
  for (int i = 0; i < count; ++i) s += static_cast<char>(first + i % 26);
  return s;
}

struct BodyCase {
  const char* name;
  std::string text;
  std::string body;
};

TEST(AppendBody, LineEndsAndWrapping) {
  const std::string l64 = letters(64);
  const std::string l100 = letters(100);
  const BodyCase cases[] = {
      {"CR line ends", "Hello\rWorld\r", "Hello\nWorld\n"},
      {"CR LF is one line end", "a\r\nb", "a\nb\n"},
      {"LF CR is two", "a\n\rb", "a\n\nb\n"},
      {"soft CR ends a line", "a\x8d" "b", "a\nb\n"},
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
      {"8-bit bytes, tabs and trailing blanks pass", "\xe9t\xe9\t \x01\xff  \r",
       "\xe9t\xe9\t \x01\xff  \n"},
      {"kludge and SEEN-BY lines before the tear line pass", "\x01" "FOO\rSEEN-BY: 1/2\r",
       "\x01" "FOO\nSEEN-BY: 1/2\n"},
  };
  for (const BodyCase& c : cases) EXPECT_EQ(body_of(c.text), c.body) << c.name;
}

TEST(AppendBody, TearLineEndsTheBody) {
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
  EXPECT_EQ(next_body_line(cursor, line), 0) << "no bytes left: the line is empty";
  EXPECT_EQ(std::string(line), "");
}

TEST(AppendBody, ArticleBufferGrowsByOneStepWhenALineWouldNotFit) {
  GrowBuffer article{kExportBufferStep};
  buffer_reserve(article, kExportBufferStep);
  std::string head(3990, 'h');
  buffer_append(article, head.data(), static_cast<uint32_t>(head.size()));
  std::string text = letters(20) + "\r" + '\0';
  append_body(article, text.data(), 21);
  EXPECT_EQ(article.capacity, 8000u);
  EXPECT_EQ(std::string(article.data.get(), article.length), head + letters(20) + "\n");
}

TEST(AppendBody, LargeTextKeepsEveryByte) {
  std::string text;
  std::string expected;
  for (int i = 0; i < 500; ++i) {
    std::string line = "line " + std::to_string(i) + " " + letters(i % 60);
    text += line + "\r";
    expected += line + "\n";
  }
  EXPECT_EQ(body_of(text), expected);
}

}  // namespace
