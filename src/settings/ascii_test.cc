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
    EXPECT_EQ(ascii_hex_value(c) >= 0, std::isxdigit(byte) != 0) << byte;
    if (std::isxdigit(byte)) {
      EXPECT_EQ(ascii_hex_value(c), std::stoi(std::string(1, c), nullptr, 16)) << byte;
    }
    // Case goes for letters alone: no other byte, 8-bit ones included, meets another.
    for (int other = 0; other < 256; ++other) {
      bool same = byte == other || std::tolower(byte) == std::tolower(other);
      EXPECT_EQ(ascii_equal_any_case(std::string(1, c), std::string(1, static_cast<char>(other))), same)
          << byte << " " << other;
    }
  }
}

TEST(Ascii, TextsCompareAndBeginInAnyCase) {
  EXPECT_TRUE(ascii_equal_any_case("Message-ID", "message-id"));
  EXPECT_FALSE(ascii_equal_any_case("Message-ID", "Message-I"));
  EXPECT_TRUE(ascii_equal_any_case("", ""));
  EXPECT_TRUE(ascii_starts_with_any_case("rfc-message-id: <a@b>", "RFC-Message-ID: "));
  EXPECT_TRUE(ascii_starts_with_any_case("x", ""));
  EXPECT_FALSE(ascii_starts_with_any_case("RFC-Message", "RFC-Message-ID: "));
  EXPECT_FALSE(ascii_starts_with_any_case("RFC_Message-ID: ", "RFC-Message-ID: "));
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
