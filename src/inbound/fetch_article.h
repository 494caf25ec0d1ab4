// Retrieval of one article with ARTICLE and its storage as one FidoNet
// message in the area that is open for the group.
#pragma once

#include <cstdint>

#include "inbound/area_tail.h"
#include "inbound/inbound_message.h"
#include "nntp/transport.h"
#include "settings/job_settings.h"
#include "threads/thread_links.h"

enum class FetchOutcome {
  kWritten,        // the article is stored
  kNothing,        // the server has no such article
  kOwnPost,        // the gateway posted it (its Message-ID is one Kelvo
                   // derives under the gateway's domain): the message it
                   // came from is in the area, and it is not stored again
  kAlreadyStored,  // its Message-ID is in the area's tail: not stored again
  kTooLarge,       // over maxarticle: read to its end and not stored (reported)
  kAbandoned,      // no end within the bound on an article: not stored
                   // (reported), and the connection is given up
  kStopped,        // connection lost or service ended: the article is still unread
};

// An article that goes on this far past maxarticle without its end mark is
// given up with its connection: a server that never ends one cannot hold
// the job.
inline constexpr uint64_t kArticleOverrun = 64 * 1024 * 1024;

// No further article to ask for.
inline constexpr int32_t kNoNextArticle = -1;

// Reads the answer to ARTICLE `number`, sent before with nntp_request_article,
// into `message` and writes it with write_message. As soon as the answer
// shows that an article follows (or that there is none), ARTICLE `next`
// goes out unless it is kNoNextArticle, so that the server prepares it
// while this one is read and written. A truncated article (the connection
// failing inside it) is not written, nor one whose Message-ID `tail` holds,
// nor one of the gateway's own posts. A follow-up whose precursor `threads`
// finds in the area gets a REPLY with its MSGID. An article of more than
// maxarticle bytes is read to its end without being kept; one that reaches
// maxarticle + kArticleOverrun bytes without its end is given up. A
// message gets the MSGID of its article's Message-ID and the attributes
// importattr says. Ends the program with status 8 on a 5xx reply.
FetchOutcome fetch_article(NewsConnection& server, int32_t number, int32_t next,
                           InboundMessage& message, const AreaTail& tail, AreaThreads& threads,
                           const JobSettings& settings);
