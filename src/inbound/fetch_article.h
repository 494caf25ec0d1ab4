// Retrieval of one article with ARTICLE and its storage as one FidoNet
// message in the area that is open for the group.
#pragma once

#include <cstdint>

#include "inbound/stored_message_id.h"
#include "inbound/article_window.h"
#include "inbound/import_batch.h"
#include "inbound/inbound_message.h"
#include "nntp/transport.h"
#include "settings/job_settings.h"
#include "threads/thread_links.h"

enum class FetchOutcome {
  kBatched,        // the article is in the batch, to be stored with it
  kNothing,        // the server has no such article
  kOwnPost,        // a copy of a FidoNet message the area holds, posted by
                   // this gateway or another (gated_copy.h): not stored again
  kAlreadyStored,  // its Message-ID is in the area (or the batch): not stored again
  kControl,        // a control message (control_message.h): not stored
  kTooLarge,       // over maxarticle: read to its end and not stored (reported)
  kAbandoned,      // no end within the bound on an article: not stored
                   // (reported), and the connection is given up
  kStopped,        // connection lost or service ended: the article is still unread
  kRefused,        // the server refused ARTICLE for good (5xx): the job ends
  // The sysop's rules, each logged as a Skip entry naming it:
  kCrossPosted,    // to more groups than maxcrosspost
  kKilled,         // a kill-file rule for the group matches its header
  kBinary,         // nothing but uuencoded or yEnc files
};

// An article that goes on this far past maxarticle without its end mark is
// given up with its connection: a server that never ends one cannot hold
// the job.
inline constexpr uint64_t kArticleOverrun = 64 * 1024 * 1024;

// Reads the answer to ARTICLE `number`, the request `window` took last,
// into `message` and adds it to `batch`. As soon as the answer
// shows that an article follows (or that there is none), the window is
// topped up with further numbers not in `read`, so that the server prepares
// them while this one is read and written. An answer for another article
// than `number` means that client and server have lost step: the
// connection is given up, as lost. A 480 is answered with the login (the
// answers to the rest of the window are dropped first) and the article
// asked for again, once. A truncated article (the connection failing
// inside it) is not taken, nor one whose Message-ID the area (through
// `threads`, thread_links_holds_message_id) or `batch` holds, nor a copy
// of a FidoNet message the area holds (is_gated_copy), nor a control
// message. A follow-up gets a REPLY with the MSGID its direct precursor's
// Message-ID converts into. An article of more than
// maxarticle bytes is read to its end without being kept; one that reaches
// maxarticle + kArticleOverrun bytes without its end is given up. A
// message gets the MSGID of its article's Message-ID in the batch's echo
// tag and the attributes importattr says. An article that is a copy,
// already stored or a control message, is that; otherwise the rules
// (maxcrosspost, the kill file for `group`, a text of files alone) may
// stop it. kRefused on a 5xx reply. In a dry run each decision is a line
// on standard output ("Would store: ...", "Would skip: ...").
FetchOutcome fetch_article(NewsConnection& server, std::string_view group, int32_t number,
                           ArticleWindow& window, const ReadSet& read, InboundMessage& message,
                           AreaThreads& threads, ImportBatch& batch, const JobSettings& settings);
