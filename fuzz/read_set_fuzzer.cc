// A read set as newsrc holds it, then the steps of an import on it: fitted
// to the first and last numbers a server reports (outside input too),
// articles marked read one by one, and ranges in any order made a set.
#include <algorithm>

#include "fuzz_support.h"
#include "newsrc/newsrc.h"
#include "read_set_checks.h"

namespace {

// The set behind "group:" on the input's first line.
ReadSet parse_set(std::string_view line) {
  std::string text = "group:";
  text += line;
  SubscriptionList groups = newsrc_parse(text);
  return groups.empty() ? ReadSet{} : groups.front().read_ranges;
}

int32_t take_number(FuzzReader& in) {
  uint32_t low = in.u16();
  return static_cast<int32_t>(low | (uint32_t{in.u16()} << 16));
}

void check_add(ReadSet& set, int32_t n) {
  bool had = range_contains(n, set) != 0;
  int64_t before = read_set_count(set);
  range_add(n, set);
  FUZZ_CHECK(read_set_well_formed(set), "range_add keeps the set well formed");
  FUZZ_CHECK(range_contains(n, set) == 1, "an added number is in the set");
  FUZZ_CHECK(read_set_count(set) == before + (had ? 0 : 1), "range_add adds that number only");
}

void check_remove(ReadSet& set, int32_t n) {
  bool had = range_contains(n, set) != 0;
  int64_t before = read_set_count(set);
  range_remove(n, set);
  FUZZ_CHECK(read_set_well_formed(set), "range_remove keeps the set well formed");
  FUZZ_CHECK(range_contains(n, set) == 0, "a removed number is not in the set");
  FUZZ_CHECK(read_set_count(set) == before - (had ? 1 : 0), "range_remove takes that number only");
}

// The import starts after the first range: every number from the server's
// first to its last that is not read must lie at or above that start.
void check_fit(ReadSet& set, int32_t first, int32_t last) {
  std::vector<ArticleRange> before = set;
  range_fit_to_server(set, first);
  FUZZ_CHECK(read_set_well_formed(set), "range_fit_to_server keeps the set well formed");
  for (const ArticleRange& range : before)
    for (int64_t n : {int64_t{range.first}, int64_t{range.last}})
      FUZZ_CHECK(n < 1 || range_contains(static_cast<int32_t>(n), set) == 1,
                 "range_fit_to_server never takes a read article out of the set");
  if (set.empty()) return;
  int64_t start = range_next_unread(set);
  int64_t lowest = std::max<int64_t>(first, 1);
  bool gap_before_start = set.front().first > lowest && lowest <= last && lowest < start;
  FUZZ_CHECK(!gap_before_start, "no unread article of the server lies before the import's start");
}

// Whether n lies in any of the ranges, in whatever order they are.
bool in_any(int64_t n, const ReadSet& ranges) {
  for (const ArticleRange& range : ranges)
    if (n >= range.first && n <= range.last) return true;
  return false;
}

// A range put at the end of the set, out of order and overlapping as a
// hand-edited newsrc may have it, then the set normalized: it holds the
// same numbers as before. Two unions of ranges are equal when they agree
// at every end of a range and next to it.
void check_normalize(ReadSet& set, int32_t a, int32_t b) {
  ReadSet ranges = set;
  ranges.push_back(ArticleRange{std::min(a, b), std::max(a, b)});
  set = ranges;
  range_normalize(set);
  FUZZ_CHECK(read_set_well_formed(set), "range_normalize makes a well-formed set");
  for (const ReadSet* ends : {&ranges, &set}) {
    for (const ArticleRange& range : *ends) {
      for (int64_t n : {int64_t{range.first} - 1, int64_t{range.first}, int64_t{range.last}, int64_t{range.last} + 1})
        FUZZ_CHECK(in_any(n, ranges) == in_any(n, set), "range_normalize keeps the numbers, and only them");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in = fuzz_reader(data, size);
  size_t line_end = in.rest.find('\n');
  ReadSet set = parse_set(in.bytes(line_end));
  in.byte();
  // A set is read whatever the order of its items.
  FUZZ_CHECK(read_set_well_formed(set), "a parsed read set is well formed");
  while (!in.rest.empty()) {
    uint8_t step = in.byte();
    int32_t number = take_number(in);
    if (step % 4 == 0) {
      check_add(set, number);
    } else if (step % 4 == 1) {
      check_fit(set, number, take_number(in));
    } else if (step % 4 == 2) {
      check_normalize(set, number, take_number(in));
    } else {
      check_remove(set, number);
    }
  }
  return 0;
}
