// Read sets: the article numbers of a group imported so far, as ranges in
// ascending order, apart from one another and not adjoining.
#pragma once

#include <cstdint>
#include <vector>

struct ArticleRange {
  int32_t first;
  int32_t last;  // not below first

  bool operator==(const ArticleRange&) const = default;
};

using ReadSet = std::vector<ArticleRange>;

// 1 when n is in the set, 0 otherwise.
int range_contains(int32_t n, const ReadSet& set);

// The last of the first range plus 1 (INT32_MAX for a first range that
// reaches it); 1 for the empty set.
int32_t range_next_unread(const ReadSet& set);

// Fits the set to the server's first article number of the group:
// everything below `first` counts as read. The set only ever grows here:
// a last number below it (a server that lags, a group empty for a moment,
// "211 0 0 0") takes nothing from it; a server renumbered is the caller's
// to tell (range_ahead_of_server) and to start over for.
void range_fit_to_server(ReadSet& set, int32_t first);

// Whether the set has read numbers beyond the server's `last`.
bool range_ahead_of_server(const ReadSet& set, int32_t last);

// The set of a group that nothing was read of, on a server whose first
// article is `first`.
ReadSet range_starting_at(int32_t first);

// Puts n into the set, joining the ranges it makes adjoin.
void range_add(int32_t n, ReadSet& set);

// Takes n out of the set, splitting the range it lies in.
void range_remove(int32_t n, ReadSet& set);

// Puts every number from 1 to n into the set at once (nothing for n below
// 1), joining what it reaches.
void range_read_through(int32_t n, ReadSet& set);

// Makes any list of ranges (each with first not above last) a read set:
// ascending, with overlapping and adjoining ranges joined, whatever order
// the ranges came in.
void range_normalize(ReadSet& set);
