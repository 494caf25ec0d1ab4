/*
 * Checks text_printf with a padded number, an empty result and a text of 5002 bytes.
 */
#include "settings/text_format.h"

#include <gtest/gtest.h>

namespace {

TEST(TextFormat, FormatsTextsOfAnyLength) {
  EXPECT_EQ(" 12 unread article(s) in a.b", text_printf("%3d unread article(s) in %s", 12, "a.b"));
  EXPECT_EQ("", text_printf("%s", ""));
  std::string name(5000, 'n');
  EXPECT_EQ("<" + name + ">", text_printf("<%s>", name.c_str()));
}

}  // namespace
