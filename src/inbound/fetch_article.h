// Retrieval of one article with ARTICLE and its storage as one FidoNet
// message in the area that is open for the group.
#pragma once

#include <cstdint>
#include <string_view>

#include "inbound/inbound_message.h"

// Results of fetch_article.
inline constexpr int kFetchWritten = 1;   // the article is stored
inline constexpr int kFetchNothing = 0;   // the server has no such article
inline constexpr int kFetchStopped = -1;  // connection lost or service ended:
                                          // the article is still unread

// What the first line of the server's answer to ARTICLE means.
enum class ArticleReply {
  kArticle,      // 2xx: the article follows
  kNotFound,     // 423, 430: no such article, nothing to ask again
  kUnavailable,  // any other 1xx, 3xx or 4xx: the server cannot serve now
  kFatal,        // 5xx: the program ends with status 8
};

ArticleReply classify_article_reply(std::string_view reply);

// Fetches article `number` of the selected group into `message` and writes
// it with write_message. A truncated article (the connection failing inside
// it) is not written. Ends the program with status 8 on a 5xx reply.
int fetch_article(int socket, int32_t number, InboundMessage& message);
