// A GROUP reply whose last article lies below what newsrc has read. Two
// servers give one: a server that lags (one of a pool a little behind the
// others, a spool not yet caught up), whose numbers are still the ones
// newsrc knows and whose last article the area holds already, and a
// server rebuilt and renumbered, whose numbers mean other articles now.
// The read set is left as it is for the first, and started over for the
// second, whose articles are fetched again with the area-wide check
// keeping out those already stored.
#pragma once

#include <cstdint>

#include "newsrc/read_set.h"
#include "nntp/transport.h"
#include "settings/run_options.h"
#include "threads/thread_links.h"

enum class ServerNumbering {
  kInStep,      // nothing read beyond the server's last article
  kLagging,     // the server's last article is in the area, or is one of
                // the gateway's own posts, or STAT names none
  kRenumbered,  // the server's last article is not in the area
  kStopped,     // the connection failed on STAT
};

// True when the read set reaches beyond the server's last article, so
// that server_numbering asks the server with STAT; a group without
// articles ("211 0 0 0", last below first) never needs to.
bool server_numbering_asks(const ReadSet& read, int32_t first, int32_t last);

// Tells which for the read set `read` and the group's `first` and `last`;
// a group without articles ("211 0 0 0", last below first) is in step,
// as nothing can be told from it. STAT is sent only when the set reaches
// beyond `last`.
ServerNumbering server_numbering(NewsConnection& server, const ReadSet& read, int32_t first,
                                 int32_t last, AreaThreads& threads, const GatewaySettings& gateway);
