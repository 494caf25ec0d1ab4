#include "inbound/article_window.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "inbound/article_lines.h"
#include "nntp/nntp.h"
#include "nntp/socket.h"

namespace {

// The first number from `n` on that `read` does not hold.
int64_t first_unread_from(int64_t n, const ReadSet& read) {
  // Relies on ascending ranges: with 1-5 and 8-9 read, 3 moves on to 6 and the break at 8 leaves
  // it there.
  for (const ArticleRange& range : read) {
    if (range.last < n) continue;
    if (range.first > n) break;
    n = int64_t{range.last} + 1;
  }
  return n;
}

// Reads one answer to ARTICLE to its end and drops it: its first line, and
// the article when one follows. 0, or -1 when the connection failed or the
// article ran past `most_bytes`.
int drop_answer(NewsConnection& server, uint64_t most_bytes) {
  char line[kReceivedArticleLineSize];
  if (socket_read_reply(server, line, sizeof line) < 0) return -1;
  // Any other reply is a single line, so waiting for an end mark here would swallow the next
  // answer.
  if (nntp_classify_reply(line).kind != ReplyClass::kCompleted) return 0;
  uint64_t size = 0;
  for (;;) {
    LineRead piece = socket_read_line(server, line, sizeof line);
    if (!piece.received) return -1;
    if (socket_is_end_mark(line, piece)) return 0;
    size += piece.length;
    if (size > most_bytes) return -1;
  }
}

// Drops the answers of later groups: a GROUP's is one line.
int drop_ahead(NewsConnection& server, StreamAhead& ahead, uint64_t most_bytes) {
  char line[kResponseSize];
  for (; !ahead.answers.empty(); ahead.answers.pop_front()) {
    ahead.dropped = true;
    if (!ahead.answers.front()) {
      if (socket_read_reply(server, line, sizeof line) < 0) return -1;
    } else if (drop_answer(server, most_bytes) != 0) {
      return -1;
    }
  }
  return 0;
}

}  // namespace

ArticleWindow article_window_start(int32_t start, int32_t last, int32_t size) {
  ArticleWindow window;
  // With a size of 0 there would never be room for a request.
  window.size = std::max(size, 1);
  window.next = start;
  window.last = last;
  return window;
}

std::vector<int32_t> article_window_claim(ArticleWindow& window, const ReadSet& read, size_t most) {
  std::vector<int32_t> numbers;
  while (numbers.size() < most) {
    window.next = first_unread_from(window.next, read);
    if (window.next > window.last) break;
    numbers.push_back(static_cast<int32_t>(window.next++));
  }
  window.sent.insert(window.sent.end(), numbers.begin(), numbers.end());
  return numbers;
}

bool article_window_all_asked(ArticleWindow& window, const ReadSet& read) {
  window.next = first_unread_from(window.next, read);
  return window.next > window.last;
}

int article_window_top_up(NewsConnection& server, ArticleWindow& window, const ReadSet& read) {
  if (window.ahead != nullptr && !window.ahead->answers.empty()) return 0;
  const size_t size = static_cast<size_t>(window.size);
  size_t room = size > window.sent.size() ? size - window.sent.size() : 0;
  size_t batch = std::max<size_t>(1, size / 4);
  if (room == 0 || (room < batch && !window.sent.empty())) return 0;
  std::vector<int32_t> numbers = article_window_claim(window, read, room);
  if (numbers.empty()) return 0;
  return nntp_request_articles(server, numbers);
}

std::optional<int32_t> article_window_take(ArticleWindow& window) {
  if (window.sent.empty()) return std::nullopt;
  int32_t number = window.sent.front();
  window.sent.pop_front();
  return number;
}

int article_window_drop(NewsConnection& server, ArticleWindow& window, uint64_t most_bytes) {
  for (; !window.sent.empty(); window.sent.pop_front())
    if (drop_answer(server, most_bytes) != 0) return -1;
  return 0;
}

int article_window_drain(NewsConnection& server, ArticleWindow& window, uint64_t most_bytes) {
  if (!window.sent.empty()) {
    int64_t first_dropped = window.sent.front();
    if (article_window_drop(server, window, most_bytes) != 0) return -1;
    window.next = first_dropped;
  }
  return window.ahead == nullptr ? 0 : drop_ahead(server, *window.ahead, most_bytes);
}
