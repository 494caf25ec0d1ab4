// A *.MSG area has no lock that every program honours: a tosser built on
// the common message-base library opens a new N.msg with O_CREAT|O_TRUNC,
// and when it picks the number Kelvo has just linked, it overwrites
// Kelvo's message. So after a batch is stored there, each message is
// looked for again, and once more at the end of the group, before newsrc
// records the group; an article whose message is gone is not marked read
// (or no longer), and the next run stores it again. (A Squish base is
// written only under its lock, and needs no such check.)
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "msgbase/area.h"
#include "threads/thread_links.h"

// Whether the area is one whose messages another writer may overwrite.
bool area_overwritable(const Area& area);

// An article stored into such an area, to be looked for again.
struct WrittenArticle {
  int32_t number;
  std::string message_id;  // as kludge_join gives it; "" for none
};

// What the stored messages are looked for by.
std::vector<WrittenArticle> written_articles(std::span<const int32_t> numbers,
                                             std::span<const NewMessage> stored);

// For each, whether the area still holds it: found by its Message-ID
// through `threads` (an article without one cannot be told and counts as
// held).
std::vector<bool> articles_still_held(AreaThreads& threads, std::span<const WrittenArticle> written);
