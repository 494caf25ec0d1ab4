// Retrieval of one article with ARTICLE and its storage as one FidoNet
// message in the area that is open for the group.
#pragma once

#include <cstdint>

#include "inbound/inbound_message.h"
#include "settings/job_settings.h"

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

ArticleReply classify_article_reply(const char* reply);

// No further article to ask for.
inline constexpr int32_t kNoNextArticle = -1;

// Sends ARTICLE `number`. 0, or -1 when the send failed.
int request_article(int socket, int32_t number);

// Reads the answer to ARTICLE `number`, sent before with request_article,
// into `message` and writes it with write_message. As soon as the answer
// shows that an article follows (or that there is none), ARTICLE `next`
// goes out unless it is kNoNextArticle, so that the server prepares it
// while this one is read and written. A truncated article (the connection
// failing inside it) is not written. Ends the program with status 8 on a
// 5xx reply.
int fetch_article(int socket, int32_t number, int32_t next, InboundMessage& message,
                  const JobSettings& settings);
