#include "settings/text_split.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace {

TEST(TextSplit, OnePieceMoreThanSeparatorsEmptyOnesKept) {
  using Pieces = std::vector<std::string_view>;
  EXPECT_EQ(text_split("", '.'), Pieces{""});
  EXPECT_EQ(text_split("a", '.'), Pieces{"a"});
  EXPECT_EQ(text_split("fido.1a2b.0.10", '.'), (Pieces{"fido", "1a2b", "0", "10"}));
  EXPECT_EQ(text_split(".a..", '.'), (Pieces{"", "a", "", ""}));
}

}  // namespace
