// A *.MSG area has no lock that every program honours: a tosser built on
// the common message-base library opens a new N.msg with O_CREAT|O_TRUNC,
// and when it picks the number Kelvo has just linked, it overwrites
// Kelvo's message. So after a batch is stored there, each message is
// looked for again; an article whose message is gone is not marked read,
// and the next run stores it again. (A Squish base is written only under
// its lock, and needs no such check.)
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "msgbase/area.h"
#include "threads/thread_links.h"

// Whether the area is one whose messages another writer may overwrite.
bool area_overwritable(const Area& area);

// For each message just stored, whether the area still holds it: found by
// its Message-ID through `threads` (a message without one cannot be told
// and counts as held).
std::vector<bool> messages_still_held(AreaThreads& threads, std::span<const NewMessage> stored);
