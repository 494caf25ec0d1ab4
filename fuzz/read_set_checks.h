// The shape every read set must keep, checked by the newsrc and read-set
// targets.
#pragma once

#include <cstdint>

#include "newsrc/read_set.h"

// Ranges in ascending order, each first <= last, apart from one another
// and not adjoining.
inline bool read_set_well_formed(const ReadSet& set) {
  for (size_t i = 0; i < set.size(); ++i) {
    if (set[i].first > set[i].last) return false;
    if (i > 0 && int64_t{set[i - 1].last} + 1 >= set[i].first) return false;
  }
  return true;
}

// How many numbers the set holds.
inline int64_t read_set_count(const ReadSet& set) {
  int64_t count = 0;
  for (const ArticleRange& range : set) count += int64_t{range.last} - range.first + 1;
  return count;
}
