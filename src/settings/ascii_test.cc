#include "settings/ascii.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>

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

}  // namespace
