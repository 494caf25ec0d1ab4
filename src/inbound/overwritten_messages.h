// A *.MSG area has no lock that every program honours: a tosser built on
// the common message-base library opens a new N.msg with O_CREAT|O_TRUNC,
// and when it picks the number Kelvo has just linked, it overwrites
// Kelvo's message. So after a batch is stored there, each message is read
// again where it was put, and once more at the end of the group, before
// newsrc records the group; an article whose message is gone is not
// marked read (or no longer), and the next run stores it again. (A Squish
// base is written only under its lock, and needs no such check.)
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "msgbase/area.h"

// Whether the area is one whose messages another writer may overwrite.
bool area_overwritable(const Area& area);

// An article stored into such an area, to be looked for again.
struct WrittenArticle {
  int32_t number;
  uint32_t file_number;    // of its message
  std::string message_id;  // as kludge_join gives it; "" for none
};

// The stored messages, with the article number and file number of each.
std::vector<WrittenArticle> written_articles(std::span<const int32_t> numbers,
                                             std::span<const uint32_t> file_numbers,
                                             std::span<const NewMessage> stored);

// Whether the area still holds each article's message in its file: one
// with the same Message-ID (an article without one cannot be told and
// counts as held).
std::vector<bool> messages_still_at(Area& area, std::span<const WrittenArticle> articles);
