#include "outbound/outbound.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "filters/export_age.h"
#include "filters/kill_file.h"
#include "mime/charset.h"
#include "msgbase/area.h"
#include "msgbase/area_charset.h"
#include "msgbase/fido_address.h"
#include "msgbase/kludge.h"
#include "nntp/nntp.h"
#include "nntp/nntp_article_by_id.h"
#include "nntp/socket.h"
#include "outbound/article.h"
#include "outbound/export_buffers.h"
#include "outbound/export_rule.h"
#include "outbound/posting_pool.h"
#include "outbound/same_article.h"
#include "outbound/second_message_id.h"
#include "identity/gateway_id.h"
#include "identity/message_id.h"
#include "settings/activity_log.h"
#include "settings/ascii.h"
#include "settings/config.h"
#include "settings/console.h"
#include "settings/report.h"
#include "settings/text_format.h"
#include "threads/references.h"
#include "threads/thread_links.h"

namespace {

// The most messages to post that a round gathers from one area or several,
// and the most bytes of their texts: what waits in memory while they are
// posted with the areas free for other programs.
constexpr size_t kPostBatchMessages = 50;
constexpr size_t kPostBatchBytes = 4 << 20;
// The most messages looked at under one holding of the lock, so that a long
// area of sent messages keeps no tosser waiting.
constexpr size_t kScanPerLock = 2000;

struct OutboundRun {
  const JobSettings& settings;
  ExportBuffers buffers;  // serve every group and message of the job
  MsgidSequence msgids;
  PostingPool posting;    // the connections the job posts over
};

// What one holding of the lock found, in area order: the messages to post
// (with their texts) and the UIDs of those passed over.
struct ScanEntry {
  uint32_t uid = 0;
  std::optional<AreaMessage> to_post;
};

enum class GroupExport {
  kScanned,     // the area was looked through (a missing one has nothing)
  kPassedOver,  // no area configured
  kStopped,     // posting stopped; the rest of the area waits for the next run
  kAreaBusy,    // another program held the area's lock for the whole wait
  kAreaFailed,  // the area could not be read or written
};

struct ScanBatch {
  std::vector<ScanEntry> entries;
  uint32_t last_number = 0;  // the last message looked at
  bool area_end = false;     // no message after last_number
};

// A message of the batch that goes to the server, composed.
struct Composed {
  const AreaMessage* message;
  const ScanEntry* entry;  // of the batch
  std::string message_id;
  std::string references;  // as composed, kept for a second Message-ID
  ComposedArticle article;
  size_t text = 0;         // its article in the round
  PostResult result{};
};

// One group of the job, from its area's opening to its line in the
// summary. Its posts may wait in the round with those of the groups after
// it, so the area stays open until they are settled; the rest of what it
// held goes as soon as its reading is done.
struct GroupScan {
  std::string name;
  std::string area_path;  // as kelvo.cfg names it
  OutboundRun& run;
  const JobSettings& settings;
  GroupCounts counts{};
  Stopwatch time{};
  double seconds = 0;  // from the opening to the closing of the area
  Area area{};
  AreaThreads threads{};
  int exported = 0;  // messages of this group taken for posting, shown on its line
  std::string charset = kDefaultAreaCharset;  // of messages without a CHRS kludge iconv knows
  std::optional<uint32_t> mark{};  // export local, new: the UID of the last message seen before
  uint32_t seen = 0;               // the highest UID this scan settled
  bool keeps_mark = false;         // the area is there: its export mark is kept
  uint32_t after = 0;              // the last message read
  bool reading = true;             // messages may follow `after`
  bool closed = false;
  GroupExport outcome = GroupExport::kScanned;
  ScanBatch batch{};              // the last read
  std::vector<Composed> posts{};  // of the batch, waiting in the round
};

// The count at the end of the group's line, each new one in place of the
// one before (on a terminal only).
void show_exported_count(int count) { console_progress(text_printf("%4d ", count)); }

bool selected(const GroupScan& scan, const AreaMessage& message) {
  ExportCandidate candidate{message.header.attr, message.control, message.uid};
  return export_selects(scan.settings.gateway.export_rule, candidate, scan.mark);
}

// Under export local and new, a message to post that has no text may be
// one another program is still writing: the mark must not pass it, so the
// scan ends before it and the next run looks again. Under export unsent
// its sent bit keeps it waiting, and it is passed over.
bool waits_for_writer(const GroupScan& scan) {
  return !export_marks_sent(scan.settings.gateway.export_rule);
}

void end_before(ScanBatch& batch, uint32_t number) {
  batch.last_number = number - 1;
  batch.area_end = true;
}

// The room a batch may take: what the round has left.
struct BatchRoom {
  size_t messages = kPostBatchMessages;
  size_t bytes = kPostBatchBytes;
};

// Reads on from message `after` under the lock until the batch fills its
// room, the scan bound is reached or the area ends. A message without text
// is passed over (or waited for, waits_for_writer); the text is read only
// of a message to post.
ScanBatch read_batch(GroupScan& scan, uint32_t after, BatchRoom room) {
  ScanBatch batch;
  batch.last_number = after;
  size_t to_post = 0;
  size_t bytes = 0;
  for (size_t looked = 0; looked < kScanPerLock; ++looked) {
    uint32_t number = area_next_number(scan.area, batch.last_number);
    if (number == 0) {
      batch.area_end = true;
      break;
    }
    batch.last_number = number;
    std::optional<AreaMessage> message =
        area_read(scan.area, number, MessageParts::kHeaderAndControl);
    if (!message) continue;
    if (!selected(scan, *message)) {
      batch.entries.push_back({message->uid, std::nullopt});
      continue;
    }
    std::optional<AreaMessage> whole = area_read(scan.area, number, MessageParts::kWhole);
    if ((!whole || whole->text.empty()) && waits_for_writer(scan)) {
      end_before(batch, number);
      break;
    }
    ScanEntry& entry = batch.entries.emplace_back();
    entry.uid = message->uid;
    if (!whole || whole->text.empty()) continue;
    ++to_post;
    bytes += whole->text.size();
    entry.to_post = std::move(whole);
    if (to_post >= room.messages || bytes >= room.bytes) break;
  }
  return batch;
}

// Derived from what the message holds, as every gateway derives it, so
// that every attempt to post it gives the same Message-ID and the server
// refuses a repeat, whichever gateway made it.
std::string message_id_of(const GroupScan& scan, const AreaMessage& message) {
  return message_id_to_post(kludge_find(message.control, "MSGID").value_or(""), message.header,
                            message.text, scan.settings.gateway.ftn_domain);
}

// A reply's References: the Message-ID its REPLY converts into, after the
// earlier ones of the thread when the area holds its precursor; "" for a
// message that answers none.
std::string references_of(GroupScan& scan, const AreaMessage& message) {
  std::optional<std::string_view> reply = kludge_find(message.control, "REPLY");
  if (!reply) return "";
  std::vector<std::string> chain = thread_links_references(scan.threads, *reply);
  if (chain.empty()) {
    std::string parent = message_id_of_msgid(*reply, scan.settings.gateway.ftn_domain);
    if (message_id_is_valid(parent)) chain.push_back(std::move(parent));
  }
  return references_value(chain);
}

ComposedArticle compose_message(GroupScan& scan, const AreaMessage& message,
                                const std::string& message_id, const std::string& references) {
  ArticleStamp stamp{message_id, std::time(nullptr), references};
  size_t text_length = message.text.size();
  int32_t length = text_length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(text_length);
  return compose_article(scan.run.buffers.article, scan.name, message.header, message.text.c_str(),
                         length, stamp, scan.settings.gateway, scan.settings.options.date_style,
                         charset_for_message(message.control, scan.charset));
}

// `message 3 "Subject"`: how the console and the log name a message.
std::string message_name(const AreaMessage& message) {
  const XMSG& header = message.header;
  std::string subject(header.subj, strnlen(header.subj, sizeof header.subj));
  return "message " + std::to_string(message.number) + " \"" + without_line_breaks(subject) + "\"";
}

void log_posted(const GroupScan& scan, const std::string& from_address, PostOutcome outcome,
                const std::string& reply) {
  if (scan.settings.options.log_level == 0) return;
  std::string posted_as = from_address;
  if (outcome == PostOutcome::kDuplicate) posted_as += " (already there: " + reply + ")";
  log_event("To:  ", scan.name, posted_as);
}

// The server will refuse this article on every run: it is settled like a
// posted one, and said so (nntp_post has shown the reply).
void report_refused_article(const GroupScan& scan, const AreaMessage& message,
                            const std::string& reply) {
  std::string name = message_name(message);
  const char* settled =
      export_marks_sent(scan.settings.gateway.export_rule) ? "marked sent, not" : "not";
  report_error("Refused: " + scan.name + " " + name + ": " + settled + " offered again.");
  if (scan.settings.options.log_level != 0) log_event("Refused:", scan.name, name + ": " + reply);
}

// A refusal that names the From header: INN's "441 ... \"From\" header
// field", "From: address not in Internet syntax", and the like.
bool refuses_from_header(const std::string& reply) {
  std::string lower = reply;
  for (char& c : lower) c = ascii_lower(c);
  return lower.find("from") != std::string::npos;
}

// The From address is made by the gateway: a refusal of it is no fault of
// the message, which stays unsent until the gateway is mended.
void report_from_refused(const GroupScan& scan, const AreaMessage& message,
                         const ComposedArticle& article, const std::string& reply) {
  report_error(scan.name + ": the server refused the From address " + article.from_address +
               " of " + message_name(message) + " (" + reply +
               "); posting stops there, and the message stays unsent.");
  if (scan.settings.options.log_level != 0)
    log_event("Refused:", scan.name, message_name(message) + ": " + reply);
}

void report_posting_stopped(const GroupScan& scan, const AreaMessage& message) {
  report_error(scan.name + ": posting stopped at " + message_name(message) +
               ", which stays unsent for the next run.");
}

void report_changed_meanwhile(const GroupScan& scan, const AreaMessage& message) {
  report_error(scan.name + ": " + message_name(message) +
               " was posted, but another program changed the area before it could be marked "
               "sent; it is left as it is, and the next run finds it on the server.");
}

// A fixed field of the header, read in the message's set, in UTF-8.
std::string field_text(const char* field, size_t size, std::string_view charset) {
  return charset_to_utf8(std::string_view(field, strnlen(field, size)), charset).text;
}

// The message as the kill file's FTN- rules see it.
MessageFields message_fields(const GroupScan& scan, const AreaMessage& message) {
  std::string charset = charset_for_message(message.control, scan.charset);
  const XMSG& header = message.header;
  return MessageFields{field_text(header.from, sizeof header.from, charset),
                       field_text(header.to, sizeof header.to, charset),
                       field_text(header.subj, sizeof header.subj, charset),
                       format_fido_address(header.orig)};
}

struct HeldBack {
  SkipReason reason;
  std::string why;
};

// The rule that keeps a message from news: the kill file's FTN- rules for
// the group, then the export age.
std::optional<HeldBack> holding_rule(const GroupScan& scan, const AreaMessage& message) {
  const KillFile* kill_file = scan.settings.kill_file;
  if (kill_file != nullptr && !kill_file->rules.empty()) {
    if (const KillRule* rule = kill_file_message_match(*kill_file, scan.name, message_fields(scan, message)))
      return HeldBack{SkipReason::kKilled, kill_rule_text(*rule)};
  }
  int32_t days = scan.settings.gateway.export_age_days;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  if (export_age_exceeded(days, message.header.date_written, local))
    return HeldBack{SkipReason::kTooOld, export_age_rule_text(days, message.header.date_written)};
  return std::nullopt;
}

// A message a rule holds back is not posted and stays as it is; the mark
// of export local and new passes it all the same.
void tell_held_back(GroupScan& scan, const AreaMessage& message, const HeldBack& held) {
  scan.counts.skip(held.reason);
  const RunOptions& options = scan.settings.options;
  std::string name = message_name(message);
  if (options.dry_run)
    console_line("Would skip: " + scan.name + " " + name + ": " + held.why);
  else if (options.log_level != 0)
    log_event("Skip:", scan.name, name + ": " + held.why);
}

// Whether the article the server holds under `message_id` is `composed`
// (same_article.h): a server that cannot show it (one that remembers the
// Message-ID of an article expired since) counts as holding this one.
// kConnectionFailed when the read failed.
PostOutcome duplicate_is_this(GroupScan& scan, NewsConnection& connection,
                              const std::string& message_id, std::string_view composed) {
  std::string served;
  ArticleById read = nntp_article_by_id(connection, message_id,
                                        scan.settings.gateway.max_article_bytes, &served);
  if (read == ArticleById::kConnectionFailed) return PostOutcome::kConnectionFailed;
  if (read == ArticleById::kNotFound || same_article(composed, served)) return PostOutcome::kDuplicate;
  return PostOutcome::kArticleRefused;
}

void report_preempted(const GroupScan& scan, const AreaMessage& message, const std::string& taken,
                      const std::string& second) {
  report_error("Error: " + scan.name + " " + message_name(message) + ": its Message-ID " + taken +
               " was taken on the server by another article" +
               (second.empty() ? "; it stays unsent." : "; it is posted as " + second + "."));
}

// A duplicate refusal counts as posted only when the server's article is
// this message. Otherwise its Message-ID was taken before Kelvo posted
// (anyone who reads the echo can): that is said, and the message goes out
// under its second Message-ID (message_id_second); should that be taken
// too, it stays unsent. Done on the post's connection, before it takes
// another.
PostOutcome settle_duplicate(GroupScan& scan, NewsConnection& connection, Composed& post,
                             std::string_view composed, std::string* reply) {
  const AreaMessage& message = *post.message;
  PostOutcome held = duplicate_is_this(scan, connection, post.message_id, composed);
  if (held != PostOutcome::kArticleRefused) return held;
  std::string second = message_id_second(post.message_id, message.header, message.text,
                                         scan.settings.gateway.ftn_domain);
  report_preempted(scan, message, post.message_id, second);
  post.article = compose_message(scan, message, second, post.references);
  std::string_view again(scan.run.buffers.article.data.get(), post.article.length);
  PostOutcome posted = nntp_post(connection, again.data(), again.size(), reply);
  if (posted != PostOutcome::kDuplicate) return posted;
  held = duplicate_is_this(scan, connection, second, again);
  if (held != PostOutcome::kArticleRefused) return held;
  report_preempted(scan, message, second, "");
  return PostOutcome::kServerRefused;
}

// The outcome of one message's post, counted and said: true when it is
// settled (posted, there already, or refused for good). One that the
// server may never have taken, or could not take now, stays unsent;
// should it have been stored after all, its Message-ID makes the next
// run's attempt a duplicate. `stop` is set when the group's posting is to
// end: then, or when the server refused a From address (which it would
// refuse in every article), the message stays unsent.
bool settle_post(GroupScan& scan, const Composed& post, const PostResult& result, bool* stop) {
  if (!result.offered) return false;
  PostOutcome posted = result.outcome;
  const std::string& reply = result.reply;
  if (posting_stops(posted)) {
    report_posting_stopped(scan, *post.message);
    *stop = true;
    return false;
  }
  if (posted == PostOutcome::kArticleRefused && refuses_from_header(reply)) {
    ++scan.counts.refused;
    report_from_refused(scan, *post.message, post.article, reply);
    *stop = true;
    return false;
  }
  if (posted == PostOutcome::kArticleRefused) {
    ++scan.counts.refused;
    report_refused_article(scan, *post.message, reply);
  } else {
    ++scan.counts.posted;
    log_posted(scan, post.article.from_address, posted, reply);
  }
  return true;
}

// Sets the sent bits of the settled messages, under one holding of the lock,
// on each that is still the message that was posted.
AreaStatus mark_sent(GroupScan& scan, const std::vector<const AreaMessage*>& settled) {
  if (settled.empty() || !export_marks_sent(scan.settings.gateway.export_rule)) return {};
  if (scan.settings.options.dry_run) return {};
  AreaStatus locked = area_lock(scan.area);
  if (!locked.ok()) return locked;
  AreaStatus status;
  for (const AreaMessage* message : settled) {
    bool marked = false;
    status = area_mark_sent(scan.area, *message, &marked);
    if (!status.ok()) break;
    if (!marked) report_changed_meanwhile(scan, *message);
  }
  area_unlock(scan.area);
  return status;
}

GroupExport area_trouble(const AreaStatus& status) {
  report_error(status.message);
  return status.problem == AreaProblem::kBusy ? GroupExport::kAreaBusy : GroupExport::kAreaFailed;
}

// The batches read since the last posting, of one group or of several, so
// that the posts of many small groups go out side by side over the job's
// connections rather than a group at a time. The groups keep the job's
// order; only the last may have more to read.
struct PostingRound {
  std::vector<std::unique_ptr<GroupScan>> groups;
  std::vector<std::string> texts;  // the articles of the groups' posts
  size_t bytes = 0;                // of the messages' texts
};

BatchRoom room_left(const PostingRound& round) {
  return BatchRoom{kPostBatchMessages - std::min(round.texts.size(), kPostBatchMessages - 1),
                   kPostBatchBytes - std::min(round.bytes, kPostBatchBytes - 1)};
}

bool round_full(const PostingRound& round) {
  return round.texts.size() >= kPostBatchMessages || round.bytes >= kPostBatchBytes;
}

// Composes the batch's posts into the round. A message a rule holds back
// is passed by, unmarked; a dry run only says what it would post.
void compose_batch(GroupScan& scan, PostingRound& round) {
  for (const ScanEntry& entry : scan.batch.entries) {
    if (!entry.to_post) continue;
    const AreaMessage& message = *entry.to_post;
    if (std::optional<HeldBack> held = holding_rule(scan, message)) {
      tell_held_back(scan, message, *held);
      continue;
    }
    show_exported_count(++scan.exported);
    std::string message_id = message_id_of(scan, message);
    std::string references = references_of(scan, message);
    ComposedArticle article = compose_message(scan, message, message_id, references);
    if (scan.settings.options.dry_run) {
      ++scan.counts.posted;
      console_line("Would post: " + scan.name + " " + message_name(message));
      continue;
    }
    scan.posts.push_back(Composed{&message, &entry, message_id, references, article,
                                  round.texts.size()});
    round.texts.emplace_back(scan.run.buffers.article.data.get(), article.length);
    round.bytes += message.text.size();
  }
}

struct RoundPost {
  GroupScan* scan;
  Composed* post;
};

bool stopped_own_posting(const GroupScan& scan) {
  return std::any_of(scan.posts.begin(), scan.posts.end(), [](const Composed& post) {
    return post.result.offered && posting_stops(post.result.outcome);
  });
}

// The posts of the round that go out next, in the round's order: not yet
// offered, of a group whose posting goes on. A Message-ID the pass has
// already (one message in two areas) waits for the next pass, so that the
// message is posted in its first group and the second copy is a duplicate,
// as when each group posted alone.
std::vector<RoundPost> next_pass(PostingRound& round, const std::set<const GroupScan*>& given_up) {
  std::vector<RoundPost> pass;
  std::set<std::string_view> message_ids;
  for (std::unique_ptr<GroupScan>& scan : round.groups) {
    if (given_up.contains(scan.get()) || stopped_own_posting(*scan)) continue;
    for (Composed& post : scan->posts)
      if (!post.result.offered && message_ids.insert(post.message_id).second)
        pass.push_back(RoundPost{scan.get(), &post});
  }
  return pass;
}

// Posts the round over the job's connections, the area of every group
// unlocked. A post that fails stops the posting; the articles of other
// groups it left unoffered go out in a further pass, so that a failure ends
// the posting of its own group only, as it would had each group posted
// alone.
void post_round(OutboundRun& run, PostingRound& round) {
  std::set<const GroupScan*> given_up;
  for (std::vector<RoundPost> pass = next_pass(round, given_up); !pass.empty();
       pass = next_pass(round, given_up)) {
    std::vector<std::string_view> texts;
    for (const RoundPost& each : pass) texts.emplace_back(round.texts[each.post->text]);
    PostSettle settle = [&](NewsConnection& connection, size_t k, PostOutcome outcome,
                            std::string& reply) {
      if (outcome != PostOutcome::kDuplicate) return outcome;
      GroupScan& scan = *pass[k].scan;
      ReportGroupScope place(scan.name, scan.area_path);
      return settle_duplicate(scan, connection, *pass[k].post, texts[k], &reply);
    };
    std::vector<PostResult> results = posting_pool_post(run.posting, texts, settle);
    bool offered = false;
    for (size_t k = 0; k < pass.size(); ++k) {
      pass[k].post->result = results[k];
      offered = offered || results[k].offered;
    }
    // Not even a connection: the first group's posts are given up, and the
    // next group tries again, as each group did when it posted alone.
    if (!offered) given_up.insert(pass.front().scan);
  }
}

// Counts and says the outcome of each post, sets the sent bits of those
// settled, and moves the scan's mark over every message up to the first
// that was not.
void settle_batch(GroupScan& scan) {
  std::vector<const AreaMessage*> settled;
  const ScanEntry* first_unsettled = nullptr;
  bool stop = false;
  for (const Composed& post : scan.posts) {
    if (settle_post(scan, post, post.result, &stop))
      settled.push_back(post.message);
    else if (first_unsettled == nullptr)
      first_unsettled = post.entry;
  }
  AreaStatus marked = mark_sent(scan, settled);
  scan.posts.clear();
  if (!marked.ok()) {
    scan.outcome = area_trouble(marked);
    return;
  }
  for (const ScanEntry& entry : scan.batch.entries) {
    if (&entry == first_unsettled) break;
    scan.seen = std::max(scan.seen, entry.uid);
  }
  if (first_unsettled) scan.outcome = GroupExport::kStopped;
}

// The UID of the area's last message; 0 when it has none.
uint32_t highest_uid(Area& area, uint32_t highest) {
  std::optional<AreaMessage> last =
      highest == 0 ? std::nullopt : area_read(area, highest, MessageParts::kHeaderAndControl);
  return last ? last->uid : 0;
}

// export local and new: the mark of the last message an earlier run saw.
// One beyond the area's last message (a *.MSG area renumbered, or
// emptied) would hold back every message to come, and counts as none.
std::optional<uint32_t> read_export_mark(GroupScan& scan, uint32_t highest) {
  if (export_marks_sent(scan.settings.gateway.export_rule)) return std::nullopt;
  MarkRead read = export_mark_read(scan.settings.options.home, scan.area.path);
  if (!read.problem.empty())
    report_error(read.problem + "; " + scan.name + " is scanned for unsent messages this time.");
  if (read.mark && *read.mark > highest_uid(scan.area, highest)) {
    report_error("The export mark of " + scan.name + " (message " + std::to_string(*read.mark) +
                 ") lies beyond the area's last message; the area is scanned for unsent messages "
                 "this time.");
    return std::nullopt;
  }
  return read.mark;
}

void keep_export_mark(const GroupScan& scan) {
  if (export_marks_sent(scan.settings.gateway.export_rule) || scan.settings.options.dry_run) return;
  uint32_t mark = std::max(scan.mark.value_or(0), scan.seen);
  if (scan.mark && *scan.mark == mark) return;
  std::string problem = export_mark_write(scan.settings.options.home, scan.area.path, mark);
  if (!problem.empty())
    report_error(problem + "; the next run offers " + scan.name + "'s messages again.");
}

// Reads the next batch under the lock; false, with the outcome set, when
// the area could not be locked.
bool read_next_batch(GroupScan& scan, BatchRoom room) {
  AreaStatus locked = area_lock(scan.area);
  if (!locked.ok()) {
    scan.outcome = area_trouble(locked);
    return false;
  }
  scan.batch = read_batch(scan, scan.after, room);
  area_unlock(scan.area);
  scan.after = scan.batch.last_number;
  return true;
}

// What the group's reading held: its index is written now, while its
// posts may still wait in the round.
void end_reading(GroupScan& scan) {
  scan.reading = false;
  console_end_line(FigureAtEnd::kKept);
  if (!scan.settings.options.dry_run) thread_links_finish(scan.threads);
  scan.threads = AreaThreads{};
}

// Once the group's last posts are settled: its export mark, and its area.
void close_group(GroupScan& scan) {
  if (scan.keeps_mark) keep_export_mark(scan);
  area_close(scan.area);
  scan.batch = ScanBatch{};
  scan.seconds = scan.time.seconds();
  scan.closed = true;
}

JobOutcome job_outcome(GroupExport exported) {
  switch (exported) {
    case GroupExport::kScanned:
    case GroupExport::kPassedOver: return JobOutcome::kDone;
    case GroupExport::kStopped:
    case GroupExport::kAreaBusy: return JobOutcome::kUnfinished;
    case GroupExport::kAreaFailed: return JobOutcome::kMessageBaseError;
  }
  return JobOutcome::kDone;
}

struct JobProgress {
  JobTally& tally;
  JobOutcome outcome = JobOutcome::kDone;
};

void count_group(const GroupScan& scan, bool shown, JobProgress& progress) {
  if (shown)
    summary_show_group(JobKind::kOutbound, scan.name, scan.counts, scan.seconds,
                       scan.settings.options);
  progress.tally.counts.add(scan.counts);
  ++progress.tally.groups;
  progress.outcome = worse_outcome(progress.outcome, job_outcome(scan.outcome));
}

// Shows and counts the closed groups at the front of the round, in the
// job's order; those behind a group whose posts still wait stay.
void show_closed_groups(PostingRound& round, JobProgress& progress) {
  size_t done = 0;
  while (done < round.groups.size() && round.groups[done]->closed)
    count_group(*round.groups[done++], true, progress);
  round.groups.erase(round.groups.begin(), round.groups.begin() + static_cast<long>(done));
}

// Posts the round, settles every group's batch, and closes each group whose
// reading is done; a last group still reading stays in the round, and its
// reading decides what comes next.
void finish_round(OutboundRun& run, PostingRound& round, JobProgress& progress) {
  post_round(run, round);
  for (std::unique_ptr<GroupScan>& scan : round.groups) {
    if (scan->closed) continue;
    ReportGroupScope place(scan->name, scan->area_path);
    settle_batch(*scan);
    if (!scan->reading) close_group(*scan);
  }
  round.texts.clear();
  round.bytes = 0;
  // Under a "Connecting" line the group's line begins again.
  if (!round.groups.empty() && !round.groups.back()->closed)
    show_exported_count(round.groups.back()->exported);
  show_closed_groups(round, progress);
}

// Reads the group's area a batch at a time into the round, on the group's
// line, posting the round whenever it is full. A batch with nothing to
// post is settled at once, and a group with nothing waiting is closed at
// the end of its reading.
void scan_area(OutboundRun& run, PostingRound& round, JobProgress& progress) {
  GroupScan& scan = *round.groups.back();
  ReportGroupScope place(scan.name, scan.area_path);
  uint32_t highest = 0;
  AreaStatus counted = area_high(scan.area, &highest);
  if (!counted.ok()) {
    scan.outcome = area_trouble(counted);
  } else {
    scan.charset = area_charset(scan.settings.config, scan.name);
    console_begin_line(text_printf("%-60s      ", scan.name.c_str()));
    scan.keeps_mark = area_exists(scan.area);
  }
  if (scan.keeps_mark) {
    export_buffers_allocate(run.buffers);
    scan.mark = read_export_mark(scan, highest);
  }
  while (scan.keeps_mark && scan.outcome == GroupExport::kScanned) {
    // A group has one batch in the round at a time.
    if (round_full(round) || !scan.posts.empty()) {
      finish_round(run, round, progress);
      if (scan.outcome != GroupExport::kScanned) break;
    }
    if (!read_next_batch(scan, room_left(round))) break;
    compose_batch(scan, round);
    if (scan.posts.empty()) settle_batch(scan);
    if (scan.batch.area_end) break;
  }
  end_reading(scan);
  if (scan.posts.empty()) close_group(scan);
  show_closed_groups(round, progress);
}

// Opens the group's area and starts its reading into the round. Looking
// for messages to post makes no area: one that is not there has none.
void export_group(OutboundRun& run, const NewsrcGroup& group, const char* area_path,
                  PostingRound& round, JobProgress& progress) {
  const JobSettings& settings = run.settings;
  // Two groups of one area: the second must find the first one's messages
  // marked sent, not post them again.
  if (std::any_of(round.groups.begin(), round.groups.end(),
                  [&](const std::unique_ptr<GroupScan>& held) {
                    return !held->closed && held->area_path == area_path;
                  }))
    finish_round(run, round, progress);
  auto scan = std::make_unique<GroupScan>(GroupScan{group.name, area_path, run, settings});
  scan->area = area_for_group(area_path, group.name, settings.gateway);
  scan->area.msgids = &run.msgids;
  AreaStatus opened;
  {
    ReportGroupScope place(group.name, area_path);
    opened = area_open(scan->area, AreaCreation::kExistingOnly);
  }
  if (!opened.ok()) {
    ReportGroupScope place(group.name, area_path);
    scan->outcome = area_trouble(opened);
    count_group(*scan, false, progress);
    return;
  }
  scan->threads =
      thread_links_start(settings.options.home, scan->area.path, scan->area,
                         settings.gateway.ftn_domain,
                         settings.options.dry_run ? IndexWrites::kNone : IndexWrites::kAllowed);
  round.groups.push_back(std::move(scan));
  scan_area(run, round, progress);
}

}  // namespace

JobOutcome outbound_run(const JobSettings& settings, JobTally& tally) {
  report_enter_job("outbound");
  std::optional<SubscriptionList> groups = newsrc_read(newsrc_location(settings.options));
  if (!groups) return JobOutcome::kFileError;
  if (!newsrc_has_groups(*groups)) return JobOutcome::kDone;
  ConnectResult connected =
      nntp_connect(news_server_setting(settings.config, settings.gateway.timeout_seconds),
                   settings.options);
  if (!connected.server) return nntp_connect_failure_outcome(connected.outcome);
  std::unique_ptr<NewsConnection> job_connection = std::move(connected.server);
  OutboundRun run{settings, {}, {}, PostingPool{settings, {}}};
  PostingRound round;
  JobProgress progress{tally};
  for (const NewsrcGroup& group : *groups) {
    if (!group.subscribed) continue;
    const char* area_path = config_lookup(settings.config, group.name);
    if (area_path == nullptr) continue;
    export_group(run, group, area_path, round, progress);
  }
  if (!round.groups.empty()) finish_round(run, round, progress);
  posting_pool_close(run.posting);
  nntp_quit(*job_connection);
  return progress.outcome;
}
