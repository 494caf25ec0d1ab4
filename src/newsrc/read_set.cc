#include "newsrc/read_set.h"

#include <algorithm>
#include <climits>
#include <cstddef>

// Comparisons are made in 64 bits so that first - 1 and last + 1 cannot
// overflow at the ends of the 32-bit range.

int range_contains(int32_t n, const ReadSet& set) {
  for (const auto& range : set) {
    if (range.first > n) return 0;
    if (n <= range.last) return 1;
  }
  return 0;
}

int32_t range_next_unread(const ReadSet& set) {
  if (set.empty()) return 1;
  // A set read through the largest number (nothing moves it back now) has
  // none after it: the largest stands in, read as it is.
  return set.front().last == INT32_MAX ? INT32_MAX : set.front().last + 1;
}

namespace {

// What counts as read below the server's first article: 1 to first - 1, or
// 1 alone when the server reports no first article above 0.
ReadSet starting_range(int32_t first) {
  if (first == 1) return {};
  return {ArticleRange{1, first >= 2 ? first - 1 : 1}};
}

// The first range R that reaches the server's first article lies wholly
// above it: the numbers from `first` up to R's first are unread. The ranges
// before R give way to the numbers below `first`, so that the import, which
// starts after the first range, goes through the unread ones.
void fit_below_gap(ReadSet& set, ReadSet::iterator gap_end, int32_t first) {
  set.erase(set.begin(), gap_end);
  if (first >= 2) {
    set.insert(set.begin(), ArticleRange{1, first - 1});
  } else if (set.front().first > 1) {
    // No article lies below 1: the range 0-0 stands first and ends below it.
    set.insert(set.begin(), ArticleRange{0, 0});
  }
}

}  // namespace

ReadSet range_starting_at(int32_t first) { return starting_range(first); }

bool range_ahead_of_server(const ReadSet& set, int32_t last) {
  return !set.empty() && set.back().last > last;
}

void range_fit_to_server(ReadSet& set, int32_t first) {
  if (set.empty()) {
    set = starting_range(first);
    return;
  }
  auto reaching = std::find_if(set.begin(), set.end(), [first](const ArticleRange& range) {
    return range.last >= first || range.first > first;
  });
  if (reaching == set.end()) return;
  if (reaching->first <= first) {
    // The range 0-0 stays as it is: starting it at 1 would make it 1-0.
    reaching->first = std::min(reaching->last, 1);
    set.erase(set.begin(), reaching);
  } else {
    fit_below_gap(set, reaching, first);
  }
}

void range_add(int32_t n, ReadSet& set) {
  const int64_t number = n;
  for (size_t i = 0; i < set.size(); ++i) {
    ArticleRange& range = set[i];
    if (number < int64_t{range.first} - 1) {
      set.insert(set.begin() + static_cast<std::ptrdiff_t>(i), ArticleRange{n, n});
      return;
    }
    if (number == int64_t{range.first} - 1) {
      range.first = n;
      return;
    }
    if (number <= range.last) return;
    if (number == int64_t{range.last} + 1) {
      bool joins_next = i + 1 < set.size() && int64_t{set[i + 1].first} == number + 1;
      range.last = joins_next ? set[i + 1].last : n;
      if (joins_next) set.erase(set.begin() + static_cast<std::ptrdiff_t>(i + 1));
      return;
    }
  }
  set.push_back(ArticleRange{n, n});
}

void range_remove(int32_t n, ReadSet& set) {
  auto range = std::find_if(set.begin(), set.end(),
                            [n](const ArticleRange& r) { return r.first <= n && n <= r.last; });
  if (range == set.end()) return;
  if (range->first == range->last) {
    set.erase(range);
  } else if (range->first == n) {
    range->first = n + 1;
  } else if (range->last == n) {
    range->last = n - 1;
  } else {
    ArticleRange above{n + 1, range->last};
    range->last = n - 1;
    set.insert(range + 1, above);
  }
}

void range_read_through(int32_t n, ReadSet& set) {
  if (n < 1) return;
  ArticleRange joined{1, n};
  auto reached = set.begin();
  for (; reached != set.end() && int64_t{reached->first} <= int64_t{n} + 1; ++reached) {
    joined.first = std::min(joined.first, reached->first);
    joined.last = std::max(joined.last, reached->last);
  }
  set.erase(set.begin(), reached);
  set.insert(set.begin(), joined);
}

void range_normalize(ReadSet& set) {
  std::sort(set.begin(), set.end(), [](const ArticleRange& a, const ArticleRange& b) {
    return a.first < b.first;
  });
  size_t kept = 0;
  for (size_t i = 0; i < set.size(); ++i) {
    if (kept > 0 && int64_t{set[kept - 1].last} + 1 >= set[i].first) {
      set[kept - 1].last = std::max(set[kept - 1].last, set[i].last);
    } else {
      set[kept++] = set[i];
    }
  }
  set.resize(kept);
}
