// The connections the outbound job posts over: up to `postconnections`,
// opened as posts need them and kept for the whole job. A POST waits two
// round trips for its replies; over several connections the posts of a
// batch wait side by side, each connection carrying one at a time, so a
// server far away costs a round trip per few articles rather than two per
// article.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nntp/nntp.h"
#include "nntp/transport.h"
#include "settings/job_settings.h"

struct PostingPool {
  const JobSettings& settings;
  std::vector<std::unique_ptr<NewsConnection>> connections;
  bool full = false;  // the server refused a further connection: none more is tried
};

// What became of one article.
struct PostResult {
  bool offered = false;  // false: never sent, since the posting stopped first
  PostOutcome outcome = PostOutcome::kConnectionFailed;
  std::string reply;     // the reply that ended the transaction
};

// Called on the post's connection as soon as the reply to article
// `article` has come, before the connection takes another: the outcome
// that counts, which may need further exchanges of its own (a duplicate's
// check). The reply may be replaced.
using PostSettle =
    std::function<PostOutcome(NewsConnection& connection, size_t article, PostOutcome outcome,
                              std::string& reply)>;

// Whether a post that ended so ends the posting: its connection is
// dropped, and no further article is offered.
bool posting_stops(PostOutcome outcome);

// Posts each of `articles` (whole articles, lines ending with LF) once, in
// their order over the connections there are, opening more as long as
// articles wait and the server takes them; a refused further connection
// leaves the posting to those already open. A post that ends in
// kConnectionFailed or kServerRefused drops its connection, and no article
// after it is offered; those already under way on other connections are
// read to their end. With no connection at all, none is offered.
std::vector<PostResult> posting_pool_post(PostingPool& pool,
                                          const std::vector<std::string_view>& articles,
                                          const PostSettle& settle);

// Quits every connection.
void posting_pool_close(PostingPool& pool);
