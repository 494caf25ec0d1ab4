#include "nntp/nntp_article_by_id.h"

#include "nntp/nntp.h"
#include "nntp/socket.h"

namespace {

// The lines up to the end mark; false when the connection failed first.
bool read_block(NewsConnection& server, size_t most_bytes, std::string* article) {
  char line[4096];
  for (;;) {
    LineRead piece = socket_read_line(server, line, sizeof line);
    if (!piece.received) return false;
    if (socket_is_end_mark(line, piece)) return true;
    std::string_view text(line, piece.length);
    if (piece.begins_line && text.starts_with('.')) text.remove_prefix(1);
    if (article->size() < most_bytes)
      article->append(text.substr(0, most_bytes - article->size()));
    if (piece.ends_line && article->size() < most_bytes) article->push_back('\n');
  }
}

}  // namespace

ArticleById nntp_article_by_id(NewsConnection& server, std::string_view message_id,
                               size_t most_bytes, std::string* article) {
  char reply[kResponseSize];
  if (nntp_exchange(server, "ARTICLE " + std::string(message_id), reply) != 0)
    return ArticleById::kConnectionFailed;
  if (nntp_reply_code(reply) != 220) return ArticleById::kNotFound;
  article->clear();
  return read_block(server, most_bytes, article) ? ArticleById::kFound
                                                 : ArticleById::kConnectionFailed;
}
