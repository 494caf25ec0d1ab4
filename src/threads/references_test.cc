/*
 * Checks how a References value is read, built and trimmed. Parsing and building are compared with
 * fixed values, while trimming is tried first on two lists with a known outcome and then on 3000
 * random ones, judged by the rules the result must keep. The generator's seed is fixed, so each
 * run meets the same lists.
 */
#include "threads/references.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Ids = std::vector<std::string>;

struct ParseCase {
  const char* value;
  Ids ids;
};

TEST(ReferencesParse, TakesTheValidMsgIdsInTheirOrder) {
  const ParseCase cases[] = {
      {"<a@b>", {"<a@b>"}},
      {"<a@b> <c@d>", {"<a@b>", "<c@d>"}},
      {"<a@b>\t <c@d>  ", {"<a@b>", "<c@d>"}},
      {"<a@b><c@d>", {"<a@b>", "<c@d>"}},
      {"<a@b> (a comment) <c@d>", {"<a@b>", "<c@d>"}},
      {"<a b@c> <d@e>", {"<d@e>"}},
      {"<no-at-sign> <d@e>", {"<d@e>"}},
      {"<<a@b>", {"<a@b>"}},
      {"<a@b", {}},
      {"a@b>", {}},
      {"", {}},
      {"<x@[127.0.0.1]>", {"<x@[127.0.0.1]>"}},
  };
  for (const ParseCase& c : cases) EXPECT_EQ(references_parse(c.value), c.ids) << c.value;
}

TEST(ReferencesParse, ReadsBackTheValueItMade) {
  Ids ids = {"<1@a.example>", "<2.x@b.example>", "<3@c>"};
  EXPECT_EQ(references_parse(references_value(ids)), ids);
  EXPECT_EQ(references_value(ids), "<1@a.example> <2.x@b.example> <3@c>");
}

TEST(ReferencesForFollowup, IsThePrecursorsReferencesThenItsId) {
  EXPECT_EQ(references_for_followup({}, "<p@x>"), (Ids{"<p@x>"}));
  EXPECT_EQ(references_for_followup({"<r@x>", "<s@x>"}, "<p@x>"), (Ids{"<r@x>", "<s@x>", "<p@x>"}));
}

// Number 12 at length 100 gives "<12@", 95 times 'x' and ">". The length must be at least the
// number's digits plus 3, or the unsigned subtraction wraps. The number keeps ids of one length
// distinct.
std::string id_of_length(size_t length, int number) {
  std::string id = "<" + std::to_string(number) + "@";
  id += std::string(length - id.size() - 1, 'x');
  return id + ">";
}

TEST(ReferencesTrim, DropsFromTheSecondOnward) {
  Ids ids;
  for (int i = 0; i < 20; ++i) ids.push_back(id_of_length(100, i));
  references_trim(ids);
  // "References: " and nine ids of 100 bytes with their blanks: 12 + 908.
  ASSERT_EQ(ids.size(), 9u);
  EXPECT_EQ(ids[0], id_of_length(100, 0));
  EXPECT_EQ(ids[1], id_of_length(100, 12));
  EXPECT_EQ(ids[8], id_of_length(100, 19));
}

TEST(ReferencesTrim, KeepsTheFirstAndTheLastOfFourLongestIds) {
  Ids ids;
  for (int i = 0; i < 4; ++i) ids.push_back(id_of_length(250, i));
  references_trim(ids);
  // Counted as above, four ids make 12 + 1000 + 3 = 1015 bytes and three make 764, so only the
  // second goes.
  EXPECT_EQ(ids, (Ids{id_of_length(250, 0), id_of_length(250, 2), id_of_length(250, 3)}));
}

// For any lengths: the line fits, the first id stays, what stays after it
// is an unbroken run of the last ones, and no more was taken than needed.
TEST(ReferencesTrim, TakesAwayTheLeastFromTheMiddle) {
  std::mt19937 random(13);
  for (int round = 0; round < 3000; ++round) {
    Ids ids;
    size_t count = random() % 40 + 1;
    for (size_t i = 0; i < count; ++i)
      ids.push_back(id_of_length(random() % 240 + 10, static_cast<int>(i)));
    Ids trimmed = ids;
    references_trim(trimmed);
    ASSERT_FALSE(trimmed.empty());
    EXPECT_LE(references_line_length(trimmed), kHeaderLineMax);
    EXPECT_EQ(trimmed.front(), ids.front());
    size_t kept = trimmed.size() - 1;
    // With 20 ids and 8 kept after the first, trimmed[1] must be ids[12] and trimmed[8] must be
    // ids[19].
    for (size_t i = 1; i <= kept; ++i) EXPECT_EQ(trimmed[i], ids[ids.size() - kept - 1 + i]);
    if (trimmed.size() < ids.size()) {
      Ids one_more = trimmed;
      // Puts back the last id that was taken out: if the line still fitted, too much was trimmed.
      one_more.insert(one_more.begin() + 1, ids[ids.size() - kept - 1]);
      EXPECT_GT(references_line_length(one_more), kHeaderLineMax) << round;
    }
    if (ids.size() <= 4 || references_line_length(ids) <= kHeaderLineMax) continue;
    Ids first_and_last_three = {ids[0], ids[ids.size() - 3], ids[ids.size() - 2], ids.back()};
    // Where the first id and the last three fit on the line, at least four must be left.
    if (references_line_length(first_and_last_three) <= kHeaderLineMax) {
      EXPECT_GE(trimmed.size(), 4u);
    }
  }
}

}  // namespace
