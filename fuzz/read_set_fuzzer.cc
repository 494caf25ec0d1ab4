// A read set as newsrc holds it, then the steps of an import on it: fitted
// to the first and last numbers a server reports (outside input too) and
// articles marked read one by one.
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

// The import starts after the first range: every number from the server's
// first to its last that is not read must lie at or above that start.
void check_fit(ReadSet& set, int32_t first, int32_t last) {
  range_fit_to_server(set, first, last);
  FUZZ_CHECK(read_set_well_formed(set), "range_fit_to_server keeps the set well formed");
  if (set.empty()) return;
  int64_t start = range_next_unread(set);
  int64_t lowest = std::max<int64_t>(first, 1);
  bool gap_before_start = set.front().first > lowest && lowest <= last && lowest < start;
  FUZZ_CHECK(!gap_before_start, "no unread article of the server lies before the import's start");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzReader in = fuzz_reader(data, size);
  size_t line_end = in.rest.find('\n');
  ReadSet set = parse_set(in.bytes(line_end));
  in.byte();
  // Issue 11, item 9: a set whose items were out of order comes back
  // malformed; the steps below are only defined on a well-formed one.
  if (!read_set_well_formed(set)) {
    FUZZ_CHECK(!fuzz_strict(), "a parsed read set is well formed");
    return 0;
  }
  while (!in.rest.empty()) {
    uint8_t step = in.byte();
    if (step % 2 == 0) {
      check_add(set, take_number(in));
    } else {
      int32_t first = take_number(in);
      check_fit(set, first, take_number(in));
    }
  }
  return 0;
}
