// The ARTICLE commands of one group that are out ahead of the answer being
// read. A server a few dozen milliseconds away answers one request per round
// trip; with a window of requests in flight its answers follow each other
// back to back. The answers come in the order of the requests, so the
// window is a queue: the front is the number whose answer comes next.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "newsrc/read_set.h"
#include "nntp/transport.h"

struct ArticleWindow {
  int32_t size = 1;          // most requests out beyond the answer being read
  std::deque<int32_t> sent;  // requested and not yet answered, oldest first
  int64_t next = 0;          // the first number not yet considered for a request
  int32_t last = 0;          // the last number to ask for
};

// A window of `size` over the numbers from `start` to `last`; nothing sent yet.
ArticleWindow article_window_start(int32_t start, int32_t last, int32_t size);

// Sends ARTICLE for the next numbers not in `read`, in one send, once the
// window has room for a few of them (a quarter of its size, at least one),
// so that a long window costs a send every few articles and not one each.
// 0, or -1 when the send failed; a failed send shows as a failed read of
// the next answer too.
int article_window_top_up(NewsConnection& server, ArticleWindow& window, const ReadSet& read);

// The number whose answer comes next, taken out of the window; none when
// the window is empty: everything asked for has been answered.
std::optional<int32_t> article_window_take(ArticleWindow& window);

// Before the login that answers a 480 in the middle of the window: reads
// the answers to every request still out and drops them, articles
// included, so that the login's replies are the next lines; the numbers
// dropped go back to be asked for again. 0, or -1 when the connection
// failed or an answer did not end within `most_bytes`.
int article_window_drain(NewsConnection& server, ArticleWindow& window, uint64_t most_bytes);
