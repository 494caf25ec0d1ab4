#include "settings/ascii.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <string>

namespace {

// Every byte is classed as the C library classes it in the "C" locale.
TEST(Ascii, ClassesAgreeWithTheCLocale) {
  ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
  for (int byte = 0; byte < 256; ++byte) {
    char c = static_cast<char>(byte);
    EXPECT_EQ(is_c_space(c), std::isspace(byte) != 0) << byte;
    EXPECT_EQ(is_ascii_letter(c), std::isalpha(byte) != 0) << byte;
    EXPECT_EQ(is_ascii_digit(c), std::isdigit(byte) != 0) << byte;
    EXPECT_EQ(ascii_lower(c), static_cast<char>(std::tolower(byte))) << byte;
  }
}

TEST(Ascii, EqualIgnoringTheCaseOfAsciiLettersAlone) {
  EXPECT_TRUE(ascii_equal_ignoring_case("Message-ID", "message-id"));
  EXPECT_TRUE(ascii_equal_ignoring_case("", ""));
  EXPECT_FALSE(ascii_equal_ignoring_case("From", "Fro"));
  EXPECT_FALSE(ascii_equal_ignoring_case("\xc4", "\xe4"));  // Latin-1 letters are bytes here
  EXPECT_FALSE(ascii_equal_ignoring_case("[", "{"));         // 0x5B and 0x7B differ by 0x20 too
}

// Every placement of each line control byte among others, near and across
// the eight-byte steps, is found at its first place.
TEST(Ascii, FindsTheFirstLineControlByteWherever) {
  for (char control : {'\r', '\0', '\x01'}) {
    for (size_t length = 0; length < 40; ++length) {
      for (size_t at = 0; at <= length; ++at) {
        // Bytes next to the controls in value, which a sloppy test would take for them.
        std::string text(length, '\x02');
        for (size_t i = 0; i < length; i += 3) text[i] = static_cast<char>(0x80 | i);
        if (at < length) text[at] = control;
        for (size_t from = 0; from <= at && from <= length; from += 5) {
          size_t expected = at < length ? at : std::string_view::npos;
          EXPECT_EQ(ascii_find_line_control(text, from), expected)
              << int{control} << " in " << length << " at " << at << " from " << from;
        }
      }
    }
  }
  EXPECT_EQ(ascii_find_line_control(std::string_view("ab\x0e\x0c\x0d\x01", 6)), 4u);
}

}  // namespace
