#include "filters/crosspost.h"

#include <gtest/gtest.h>

namespace {

TEST(Crosspost, CountsTheNamedGroups) {
  const std::pair<const char*, size_t> cases[] = {
      {"", 0},
      {"alt.test", 1},
      {"alt.test,comp.lang.c", 2},
      {"alt.test, comp.lang.c ,\n\tmisc.test", 3},  // folded
      {"alt.test,,comp.lang.c,", 2},
      {" , ,", 0},
      {"a,b,c,d,e,f,g,h,i", 9},
  };
  for (const auto& [value, count] : cases) EXPECT_EQ(crosspost_count(value), count) << value;
}

TEST(Crosspost, TheCapHoldsOnlyWhenSet) {
  EXPECT_FALSE(crosspost_exceeds(0, 1000));
  EXPECT_FALSE(crosspost_exceeds(5, 5));
  EXPECT_TRUE(crosspost_exceeds(5, 6));
  EXPECT_EQ(crosspost_rule_text(5, 9), "maxcrosspost 5: 9 groups");
}

}  // namespace
