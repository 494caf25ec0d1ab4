// The ARTICLE commands of one group that are out ahead of the answer being
// read. A server a few dozen milliseconds away answers one request per round
// trip; with a window of requests in flight its answers follow each other
// back to back. The answers come in the order of the requests, so the
// window is a queue: the front is the number whose answer comes next.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "newsrc/read_set.h"
#include "nntp/transport.h"

// The answers to commands sent behind a group's own, for the groups after
// it (group_stream.h): they come once the group's own have come.
struct StreamAhead {
  std::deque<bool> answers;  // oldest first; true for ARTICLE, false for GROUP
  bool dropped = false;      // a drain read and dropped them: to be sent again
};

struct ArticleWindow {
  int32_t size = 1;          // most requests out beyond the answer being read
  std::deque<int32_t> sent;  // requested and not yet answered, oldest first
  int64_t next = 0;          // the first number not yet considered for a request
  int32_t last = 0;          // the last number to ask for
  // Commands of later groups behind this group's; while there are any, no
  // ARTICLE of this group may go out, since it would reach the server in
  // another group. None when the group has the connection to itself.
  StreamAhead* ahead = nullptr;
};

// A window of `size` over the numbers from `start` to `last`; nothing sent yet.
ArticleWindow article_window_start(int32_t start, int32_t last, int32_t size);

// Sends ARTICLE for the next numbers not in `read`, in one send, once the
// window has room for a few of them (a quarter of its size, at least one),
// so that a long window costs a send every few articles and not one each.
// 0, or -1 when the send failed; a failed send shows as a failed read of
// the next answer too.
int article_window_top_up(NewsConnection& server, ArticleWindow& window, const ReadSet& read);

// Takes up to `most` of the next numbers not in `read` into the window as
// sent; the caller sends ARTICLE for them.
std::vector<int32_t> article_window_claim(ArticleWindow& window, const ReadSet& read, size_t most);

// True when every number of the window not in `read` has been asked for.
bool article_window_all_asked(ArticleWindow& window, const ReadSet& read);

// The number whose answer comes next, taken out of the window; none when
// the window is empty: everything asked for has been answered.
std::optional<int32_t> article_window_take(ArticleWindow& window);

// Before the login that answers a 480 in the middle of the window: reads
// the answers to every request still out and drops them, articles
// included, so that the login's replies are the next lines; the numbers
// dropped go back to be asked for again. The answers of later groups
// behind them are dropped as well (`ahead` is then marked dropped). 0, or
// -1 when the connection failed or an answer did not end within
// `most_bytes`.
int article_window_drain(NewsConnection& server, ArticleWindow& window, uint64_t most_bytes);

// For a group given up: reads and drops the answers to its own requests
// still out, and only those. 0, or -1 as for article_window_drain.
int article_window_drop(NewsConnection& server, ArticleWindow& window, uint64_t most_bytes);
