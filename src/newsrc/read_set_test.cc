#include "newsrc/read_set.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Writes a set as a newsrc line does, but names the empty one so that it shows in a failure
// message.
std::string show(const ReadSet& set) {
  std::string text;
  for (const auto& range : set) {
    if (!text.empty()) text += ',';
    text += std::to_string(range.first);
    if (range.last != range.first) text += "-" + std::to_string(range.last);
  }
  return text.empty() ? "(empty)" : text;
}

TEST(ReadSet, ContainsStopsAtTheFirstRangeAboveTheNumber) {
  ReadSet set = {{1, 3}, {5, 9}};
  EXPECT_EQ(range_contains(5, set), 1);
  EXPECT_EQ(range_contains(9, set), 1);
  EXPECT_EQ(range_contains(4, set), 0);
  EXPECT_EQ(range_contains(10, set), 0);
  EXPECT_EQ(range_contains(0, set), 0);
  EXPECT_EQ(range_contains(1, ReadSet{}), 0);
}

TEST(ReadSet, NextUnreadLooksAtTheFirstRangeOnly) {
  EXPECT_EQ(range_next_unread(ReadSet{}), 1);
  EXPECT_EQ(range_next_unread(ReadSet{{1, 3}, {5, 9}}), 4);
  EXPECT_EQ(range_next_unread(ReadSet{{1, 100}, {103, 110}}), 101);
}

struct AddCase {
  ReadSet set;
  int32_t number;
  const char* expected;
};

TEST(ReadSet, AddJoinsWidensOrInserts) {
  // Adding 4 to 1-3,5-9 extends the first range and finds 5 next to it, so both become 1-9. The
  // INT32_MAX row needs the 64-bit sum, as last + 1 is compared with the number.
  const AddCase cases[] = {
      {{}, 7, "7"},
      {{{1, 3}, {5, 9}}, 4, "1-9"},
      {{{1, 3}, {5, 9}}, 11, "1-3,5-9,11"},
      {{{1, 3}, {5, 9}}, 7, "1-3,5-9"},
      {{{1, 3}, {5, 9}}, 10, "1-3,5-10"},
      {{{2, 5}}, 1, "1-5"},
      {{{2, 5}}, 0, "0,2-5"},
      {{{1, 3}, {9, 12}}, 6, "1-3,6,9-12"},
      {{{1, 3}, {9, 12}}, 8, "1-3,8-12"},
      {{{INT32_MAX - 1, INT32_MAX - 1}}, INT32_MAX, "2147483646-2147483647"},
  };
  for (const auto& c : cases) {
    ReadSet set = c.set;
    range_add(c.number, set);
    EXPECT_EQ(show(set), c.expected) << "adding " << c.number << " to " << show(c.set);
  }
}

TEST(ReadSet, AddingTheNumbersOneByOneGivesOneRange) {
  ReadSet set;
  // The even numbers go in from the top, each as a range of its own in front; the odd ones then
  // close the gaps, 3 turning 1-2,4 into 1-4.
  for (int32_t n = 10; n >= 1; n -= 2) range_add(n, set);
  for (int32_t n = 1; n <= 9; n += 2) range_add(n, set);
  EXPECT_EQ(show(set), "1-10");
}

struct FitCase {
  ReadSet set;
  int32_t first;
  int32_t last;
  const char* expected;
};

TEST(ReadSet, FitToServer) {
  const FitCase cases[] = {
      {{}, 500, 499, "1-499"},
      {{}, 1, 80, "(empty)"},
      {{}, 0, 0, "1"},
      {{{1, 10}, {50, 100}}, 60, 120, "1-100"},
      {{{1, 100}}, 50, 120, "1-100"},
      // A last number below the set takes nothing from it: a server that
      // lags, or a group empty for a moment.
      {{{1, 100}}, 5, 80, "1-100"},
      {{{1, 100}}, 1, 80, "1-100"},
      {{{1, 300}}, 1, 299, "1-300"},
      {{{1, 300}}, 0, 0, "1-300"},
      {{{1, 10}, {20, 30}}, 25, 20, "1-30"},
      {{{1, 50}}, 100, 200, "1-50"},
      {{{1, 10}, {20, 30}}, 15, 40, "1-14,20-30"},
      {{{1, 10}}, 0, 20, "1-10"},
      {{{0, 0}}, 0, 0, "0"},
      {{{0, 0}, {5, 7}}, 0, 10, "0,5-7"},
  };
  for (const auto& c : cases) {
    ReadSet set = c.set;
    range_fit_to_server(set, c.first);
    EXPECT_EQ(show(set), c.expected)
        << "fitting " << show(c.set) << " to " << c.first << "-" << c.last;
  }
}

// A hand-edited set whose first range reaching the server's first article
// lies above it: the numbers in between stay unread, and the import (which
// starts after the first range) must reach them.
TEST(ReadSet, FitLeavesTheGapBelowAHigherRangeUnread) {
  const FitCase cases[] = {
      {{{1, 3}, {40, 50}}, 10, 60, "1-9,40-50"},
      {{{40, 50}}, 10, 60, "1-9,40-50"},
      {{{5, 10}}, 1, 20, "0,5-10"},
  };
  for (const auto& c : cases) {
    ReadSet set = c.set;
    range_fit_to_server(set, c.first);
    EXPECT_EQ(show(set), c.expected)
        << "fitting " << show(c.set) << " to " << c.first << "-" << c.last;
    int32_t start = range_next_unread(set);
    EXPECT_LE(start, std::max(c.first, 1));
    for (int32_t n = std::max(c.first, 1); n < c.set.back().first; ++n)
      EXPECT_EQ(range_contains(n, set), 0) << n << " in " << show(set);
  }
}

TEST(ReadSet, RemoveTakesOneNumberOut) {
  struct Case {
    ReadSet set;
    int32_t n;
    const char* expected;
  };
  const Case cases[] = {
      {{{1, 10}}, 5, "1-4,6-10"}, {{{1, 10}}, 1, "2-10"},     {{{1, 10}}, 10, "1-9"},
      {{{5, 5}, {7, 9}}, 5, "7-9"}, {{{1, 3}}, 7, "1-3"},      {{}, 1, "(empty)"},
  };
  for (const auto& c : cases) {
    ReadSet set = c.set;
    range_remove(c.n, set);
    EXPECT_EQ(show(set), c.expected) << "taking " << c.n << " from " << show(c.set);
  }
}

TEST(ReadSet, ReadThroughMarksEverythingUpToANumber) {
  struct Case {
    ReadSet set;
    int32_t n;
    ReadSet expected;
  };
  // A range beginning at n + 1 is joined too: 401-410 turns 1-400 into 1-410, while 500-600 stays
  // apart. An existing 0 is kept, giving 0-3.
  const Case cases[] = {
      {{}, 400, {{1, 400}}},
      {{{1, 99}}, 400, {{1, 400}}},
      {{{1, 99}, {401, 410}, {500, 600}}, 400, {{1, 410}, {500, 600}}},
      {{{1, 99}, {300, 900}}, 400, {{1, 900}}},
      {{{0, 0}, {5, 6}}, 3, {{0, 3}, {5, 6}}},
      {{{1, 10}}, 0, {{1, 10}}},
      {{}, INT32_MAX, {{1, INT32_MAX}}},
  };
  for (const Case& c : cases) {
    ReadSet set = c.set;
    range_read_through(c.n, set);
    EXPECT_EQ(c.expected, set) << "through " << c.n;
    // The cap at 1000 keeps the INT32_MAX row short and stops i from overflowing, since i <=
    // INT32_MAX would never turn false.
    for (int32_t i = 1; i <= std::min(c.n, 1000); ++i) EXPECT_TRUE(range_contains(i, set)) << i;
  }
}

}  // namespace
