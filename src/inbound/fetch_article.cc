#include "inbound/fetch_article.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "filters/crosspost.h"
#include "filters/kill_file.h"
#include "inbound/article_lines.h"
#include "inbound/control_message.h"
#include "inbound/gated_copy.h"
#include "inbound/message_split.h"
#include "mime/binary_blocks.h"
#include "mime/charset.h"
#include "mime/mime_header.h"
#include "msgbase/area.h"
#include "msgbase/fido_address.h"
#include "msgbase/kludge.h"
#include "nntp/nntp.h"
#include "nntp/nntp_login.h"
#include "nntp/socket.h"
#include "identity/gateway_id.h"
#include "settings/activity_log.h"
#include "settings/console.h"
#include "settings/report.h"
#include "threads/references.h"

namespace {

// Local and sent (0x0108), or local alone for a tosser to send on.
uint32_t imported_attributes(const GatewaySettings& gateway) {
  return gateway.import_attributes == ImportAttributes::kUnsent ? MSGLOCAL : MSGLOCAL | MSGSENT;
}

void trace_received(const ArticleAssembly& assembly, const char* line, const LineRead& piece,
                    const RunOptions& options) {
  if (options.log_level >= 4 && assembly.phase == ArticlePhase::kHeader)
    log_event("Rcv:", line, "");
  if (options.verbose >= kVerboseArticleLines)
    console_piece(std::string_view(line, strnlen(line, piece.length)), piece.ends_line);
}

enum class ArticleEnd { kComplete, kLost, kOverrun };

// Reads the article's pieces up to its end mark: kLost when the connection
// failed first (the message is then incomplete), kOverrun when the article
// went on past its bound.
ArticleEnd receive_article(NewsConnection& server, ArticleAssembly& assembly,
                           InboundMessage& message, const JobSettings& settings) {
  char line[kReceivedArticleLineSize];
  const uint64_t bound = assembly.most_kept + kArticleOverrun;
  while (assembly.phase != ArticlePhase::kComplete) {
    LineRead piece = socket_read_line(server, line, sizeof line);
    if (!piece.received) return ArticleEnd::kLost;
    trace_received(assembly, line, piece, settings.options);
    ArticlePiece taken{{line, piece.length}, piece.begins_line, piece.ends_line};
    article_take_piece(assembly, message, taken, settings.gateway);
    if (assembly.size >= bound) return ArticleEnd::kOverrun;
  }
  return ArticleEnd::kComplete;
}

// A REPLY kludge naming the MSGID of a follow-up's direct precursor, as
// its Message-ID converts, so that FidoNet readers thread it wherever the
// precursor came from; "" for any other article.
std::string reply_kludge(std::string_view control, std::string_view echo_tag) {
  std::optional<std::string> references = kludge_join(control, "RFC-References");
  if (!references) return "";
  std::vector<std::string> ids = references_parse(*references);
  if (ids.empty()) return "";
  std::optional<std::string> precursor = msgid_of_message_id(ids.back(), echo_tag);
  return precursor ? "\x01REPLY: " + *precursor : "";
}

// The message an article becomes. One without Message-ID (no server sends
// one) gets a MSGID of the clock, as a message written here does.
NewMessage message_to_store(const InboundMessage& message,
                            const std::optional<std::string>& message_id, std::string_view echo_tag,
                            const GatewaySettings& gateway) {
  const std::string& address = gateway.gateway_address;
  std::string_view control = grow_buffer_view(message.control);
  NewMessage stored;
  stored.attr = imported_attributes(gateway);
  stored.date_written = message.date_written;
  stored.origin = address;
  stored.from = message.from_name;
  stored.to = message.to_name;
  stored.subject = message.subject;
  stored.extra_control = reply_kludge(control, echo_tag) + std::string(control);
  stored.text = std::string(grow_buffer_view(message.text));
  if (message_id) stored.msgid = msgid_of_message_id(*message_id, echo_tag).value_or("");
  stored.charset = message.charsets.area;
  return stored;
}

// Which article of which group a decision is about.
struct ArticlePlace {
  std::string_view group;
  int32_t number;
};

// How an article passed over is told: in a dry run by a line on standard
// output, whatever the reason; in a real run, when `logged` (a rule's or
// the size's skip), by the log's Skip entry.
FetchOutcome tell_skip(const ArticlePlace& place, FetchOutcome outcome, const std::string& why,
                       bool logged, const RunOptions& options) {
  if (options.dry_run)
    console_line("Would skip: " + std::string(place.group) + " article " +
                 std::to_string(place.number) + ": " + why);
  else if (logged && options.log_level >= 1)
    log_event("Skip:", "ARTICLE " + std::to_string(place.number), why);
  return outcome;
}

FetchOutcome report_unstored(const ArticlePlace& place, FetchOutcome outcome, const std::string& why,
                             const RunOptions& options) {
  report_error("Article " + std::to_string(place.number) + " not stored: " + why + ".");
  return tell_skip(place, outcome, why, true, options);
}

void tell_stored(const ArticlePlace& place, const InboundMessage& message, const RunOptions& options) {
  if (!options.dry_run) return;
  std::string subject = charset_to_utf8(message.subject, message.charsets.area).text;
  console_line("Would store: " + std::string(place.group) + " article " +
               std::to_string(place.number) + " \"" + subject + "\"");
}

// The rule that stops an article, and how the log names it.
struct RuleStop {
  FetchOutcome outcome;
  std::string why;
};

// The cap on cross-posts, then the kill file, then a text of files alone.
std::optional<RuleStop> stopping_rule(std::string_view group, const ArticleAssembly& assembly,
                                      const InboundMessage& message, const JobSettings& settings) {
  int32_t cap = settings.gateway.max_crosspost;
  const KillFile* kill_file = settings.kill_file;
  if (cap > 0 || (kill_file != nullptr && !kill_file->rules.empty())) {
    std::vector<HeaderField> fields = mime_header_fields(grow_buffer_view(assembly.header));
    size_t groups = crosspost_count(mime_header_value(fields, "Newsgroups"));
    if (crosspost_exceeds(cap, groups))
      return RuleStop{FetchOutcome::kCrossPosted, crosspost_rule_text(cap, groups)};
    const KillRule* rule = kill_file == nullptr ? nullptr
                               : kill_file_article_match(*kill_file, group, fields, message.charsets.news);
    if (rule != nullptr) return RuleStop{FetchOutcome::kKilled, kill_rule_text(*rule)};
  }
  if (assembly.only_binaries)
    return RuleStop{FetchOutcome::kBinary, binary_rule_text(assembly.binaries)};
  return std::nullopt;
}

SplitStamp split_stamp(const GatewaySettings& gateway) {
  std::time_t now = std::time(nullptr);
  SplitStamp stamp{{}, gateway.gateway_address, static_cast<uint32_t>(now)};
  localtime_r(&now, &stamp.split_at);
  return stamp;
}

// What becomes of an article that arrived whole, or went on past its bound.
FetchOutcome finish_article(NewsConnection& server, const ArticlePlace& place, ArticleEnd end,
                            const ArticleAssembly& assembly, const InboundMessage& message,
                            AreaThreads& threads, ImportBatch& batch,
                            const JobSettings& settings) {
  const RunOptions& options = settings.options;
  if (end == ArticleEnd::kOverrun) {
    FetchOutcome abandoned = report_unstored(place, FetchOutcome::kAbandoned,
                                             "no end after " + std::to_string(assembly.size) +
                                                 " bytes; the connection is given up",
                                             options);
    socket_give_up(server);
    return abandoned;
  }
  if (assembly.oversize)
    return report_unstored(place, FetchOutcome::kTooLarge,
                           std::to_string(assembly.size) + " bytes, more than maxarticle " +
                               std::to_string(assembly.most_kept),
                           options);
  std::optional<std::string> message_id = stored_message_id(grow_buffer_view(message.control));
  if (message_id && is_gated_copy(*message_id, threads, batch, settings.gateway.ftn_domain))
    return tell_skip(place, FetchOutcome::kOwnPost, "own post", false, options);
  if (is_control_message(grow_buffer_view(message.control), message.subject,
                         is_control_group(place.group)))
    return tell_skip(place, FetchOutcome::kControl, "control message", false, options);
  if (message_id && (import_batch_holds(batch, *message_id) ||
                     thread_links_holds_message_id(
                         threads, kludge_join(grow_buffer_view(message.control), "RFC-Message-ID")
                                      .value_or(""))))
    return tell_skip(place, FetchOutcome::kAlreadyStored, "already stored", false, options);
  if (std::optional<RuleStop> rule = stopping_rule(place.group, assembly, message, settings))
    return tell_skip(place, rule->outcome, rule->why, true, options);
  tell_stored(place, message, options);
  NewMessage stored = message_to_store(message, message_id, batch.echo_tag, settings.gateway);
  for (NewMessage& part : message_split(std::move(stored), message.origin_line,
                                        settings.gateway.max_msg_size, split_stamp(settings.gateway)))
    import_batch_add(batch, place.number, message_id.value_or(""), std::move(part), BatchClock::now());
  return FetchOutcome::kBatched;
}

void report_out_of_step(int32_t number, const char* reply) {
  report_error("The news server answered ARTICLE " + std::to_string(number) +
               " out of step (" + reply + "); the connection is given up.");
}

// The first line of the answer to ARTICLE `number`. A 480 is answered with
// the login, after the answers to the requests behind it, which are
// refused as well, are read and dropped: the article is then asked for
// again, and the window refilled behind it. 0, or -1 when the connection
// failed or the login was refused.
int read_article_reply(NewsConnection& server, int32_t number, ArticleWindow& window, char* reply,
                       size_t size, const JobSettings& settings) {
  std::string command = "ARTICLE " + std::to_string(number);
  server.awaiting = "answer " + command;
  if (socket_read_reply(server, reply, size) < 0) return -1;
  bool wants_login =
      nntp_classify_reply(reply).code == ReplyCode::kAuthenticationRequired && server.login;
  if (wants_login &&
      article_window_drain(server, window, settings.gateway.max_article_bytes + kArticleOverrun) != 0)
    return -1;
  return nntp_retry_after_login(server, command.c_str(), reply, size);
}

}  // namespace

FetchOutcome fetch_article(NewsConnection& server, std::string_view group, int32_t number,
                           ArticleWindow& window, const ReadSet& read, InboundMessage& message,
                           AreaThreads& threads, ImportBatch& batch, const JobSettings& settings) {
  inbound_message_reset(message, date_stamp_now(), settings.gateway);
  // Logged here, where the answer is read, so that the log keeps the order
  // of a request and its answer even with later requests out early.
  if (settings.options.log_level >= 2) log_event("Req:", "ARTICLE", std::to_string(number));
  char reply[kResponseSize];
  if (read_article_reply(server, number, window, reply, sizeof reply, settings) != 0)
    return FetchOutcome::kStopped;
  if (settings.options.log_level >= 3) log_event("Rcv:", reply, "");
  switch (nntp_article_reply(reply, number)) {
    case ArticleReply::kArticle:
      break;
    case ArticleReply::kOutOfStep:
      report_out_of_step(number, reply);
      socket_give_up(server);
      return FetchOutcome::kStopped;
    case ArticleReply::kNotFound:
      article_window_top_up(server, window, read);
      return tell_skip({group, number}, FetchOutcome::kNothing, "missing", false, settings.options);
    case ArticleReply::kUnavailable:
      report_error(reply);
      return FetchOutcome::kStopped;
    case ArticleReply::kFatal:
      report_error(reply);
      return FetchOutcome::kRefused;
  }
  // The server prepares the next articles while this one is read and
  // written. A failed send shows as a failed read of a later answer.
  article_window_top_up(server, window, read);
  ArticleAssembly assembly;
  assembly.most_kept = settings.gateway.max_article_bytes;
  ArticleEnd end = receive_article(server, assembly, message, settings);
  if (end == ArticleEnd::kLost) return FetchOutcome::kStopped;
  return finish_article(server, {group, number}, end, assembly, message, threads, batch,
                        settings);
}
