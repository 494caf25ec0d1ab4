#include "outbound/posting_pool.h"

#include <poll.h>

#include <algorithm>
#include <optional>

#include "nntp/news_server.h"
#include "nntp/socket.h"

namespace {

enum class Stage { kIdle, kAwaitingGo, kAwaitingResult };

// One connection and the post it carries.
struct Lane {
  std::unique_ptr<NewsConnection> connection;
  Stage stage = Stage::kIdle;
  size_t article = 0;
};

struct Posting {
  PostingPool& pool;
  const std::vector<std::string_view>& articles;
  const PostSettle& settle;
  std::vector<PostResult> results;
  std::vector<Lane> lanes;
  size_t next = 0;       // the first article not offered yet
  bool stopped = false;  // a post failed: nothing more is offered
};

void end_connection(NewsConnection& connection, PostOutcome outcome) {
  if (outcome == PostOutcome::kConnectionFailed)
    socket_close(connection);
  else
    nntp_quit(connection);
}

// A connection whose post failed is closed, one whose server refused is
// quit; the lane is left empty, to be taken out.
void finish(Posting& posting, Lane& lane, PostOutcome outcome, std::string reply) {
  PostResult& result = posting.results[lane.article];
  result.outcome = outcome;
  result.reply = std::move(reply);
  lane.stage = Stage::kIdle;
  if (!posting_stops(outcome)) return;
  posting.stopped = true;
  end_connection(*lane.connection, outcome);
  lane.connection.reset();
}

void offer_next(Posting& posting, Lane& lane) {
  if (posting.stopped || posting.next >= posting.articles.size()) return;
  lane.article = posting.next++;
  posting.results[lane.article].offered = true;
  lane.stage = Stage::kAwaitingGo;
  if (nntp_post_begin(*lane.connection) != 0) finish(posting, lane, PostOutcome::kConnectionFailed, "");
}

void drop_finished_lanes(Posting& posting) {
  std::erase_if(posting.lanes, [](const Lane& lane) { return !lane.connection; });
}

// The next connection while articles wait for one: false when none more
// is to be had. The first refusal of a further one is the last try of the
// job.
bool open_lane(Posting& posting) {
  PostingPool& pool = posting.pool;
  const JobSettings& settings = pool.settings;
  size_t most = static_cast<size_t>(std::max(settings.gateway.post_connections, 1));
  if (pool.full || posting.lanes.size() >= most) return false;
  ConnectResult connected = nntp_connect(
      news_server_setting(settings.config, settings.gateway.timeout_seconds), settings.options);
  // A further connection must show that the server serves it: one that
  // closes before its greeting is as refused.
  bool refused = !connected.server || (!posting.lanes.empty() && !connected.greeted);
  if (refused) {
    if (connected.server) socket_close(*connected.server);
    pool.full = !posting.lanes.empty();
    return false;
  }
  posting.lanes.push_back(Lane{std::move(connected.server)});
  return true;
}

bool busy(const Lane& lane) { return lane.stage != Stage::kIdle; }

// A lane whose reply has come, or the oldest busy one when none has come
// within the time-out: its read then ends as a time-out.
Lane& ready_lane(Posting& posting) {
  std::vector<pollfd> waiting;
  for (int round = 0; round < 2; ++round) {
    for (Lane& lane : posting.lanes)
      if (busy(lane) && socket_answer_waiting(*lane.connection)) return lane;
    if (round == 1) break;
    waiting.clear();
    for (Lane& lane : posting.lanes)
      if (busy(lane)) waiting.push_back(pollfd{lane.connection->fd, POLLIN, 0});
    int timeout_ms = posting.pool.settings.gateway.timeout_seconds * 1000;
    if (poll(waiting.data(), waiting.size(), timeout_ms) <= 0) break;
  }
  return *std::find_if(posting.lanes.begin(), posting.lanes.end(), busy);
}

void advance(Posting& posting, Lane& lane) {
  std::string reply;
  if (lane.stage == Stage::kAwaitingGo) {
    std::string_view article = posting.articles[lane.article];
    std::optional<PostOutcome> ended =
        nntp_post_send(*lane.connection, article.data(), article.size(), &reply);
    if (ended) {
      finish(posting, lane, *ended, reply);
      return;
    }
    lane.stage = Stage::kAwaitingResult;
    return;
  }
  PostOutcome outcome = nntp_post_end(*lane.connection, &reply);
  if (!posting_stops(outcome)) outcome = posting.settle(*lane.connection, lane.article, outcome, reply);
  finish(posting, lane, outcome, reply);
}

}  // namespace

bool posting_stops(PostOutcome outcome) {
  return outcome == PostOutcome::kConnectionFailed || outcome == PostOutcome::kServerRefused;
}

std::vector<PostResult> posting_pool_post(PostingPool& pool,
                                          const std::vector<std::string_view>& articles,
                                          const PostSettle& settle) {
  Posting posting{pool, articles, settle, std::vector<PostResult>(articles.size()), {}};
  for (std::unique_ptr<NewsConnection>& connection : pool.connections)
    posting.lanes.push_back(Lane{std::move(connection)});
  pool.connections.clear();
  for (;;) {
    for (Lane& lane : posting.lanes)
      if (!busy(lane)) offer_next(posting, lane);
    drop_finished_lanes(posting);
    // A new connection takes its first article at once, so that its set-up
    // overlaps the posts under way.
    while (!posting.stopped && posting.next < articles.size() && open_lane(posting))
      offer_next(posting, posting.lanes.back());
    drop_finished_lanes(posting);
    if (std::none_of(posting.lanes.begin(), posting.lanes.end(), busy)) break;
    advance(posting, ready_lane(posting));
    drop_finished_lanes(posting);
  }
  for (Lane& lane : posting.lanes) pool.connections.push_back(std::move(lane.connection));
  return posting.results;
}

void posting_pool_close(PostingPool& pool) {
  for (std::unique_ptr<NewsConnection>& connection : pool.connections) nntp_quit(*connection);
  pool.connections.clear();
}
