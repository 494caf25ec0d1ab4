// ARTICLE <message-id>: the article a server holds under a Message-ID, as
// the outbound job reads it back when the server says it has that
// Message-ID already.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "nntp/transport.h"

enum class ArticleById {
  kFound,             // 220: the article follows, read to its end mark
  kNotFound,          // any other reply: nothing follows
  kConnectionFailed,  // the command could not be sent, or the reply or the
                      // article did not come whole
};

// Reads the article into `article`, its lines ended by LF and undotted, at
// most `most_bytes` of it kept (the rest is read and dropped).
ArticleById nntp_article_by_id(NewsConnection& server, std::string_view message_id,
                               size_t most_bytes, std::string* article);
