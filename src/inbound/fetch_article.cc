#include "inbound/fetch_article.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "inbound/article_lines.h"
#include "msgbase/area.h"
#include "msgbase/fido_address.h"
#include "nntp/nntp.h"
#include "nntp/nntp_login.h"
#include "nntp/socket.h"
#include "settings/activity_log.h"
#include "settings/console.h"
#include "settings/report.h"

namespace {

constexpr uint32_t kImportedAttributes = MSGLOCAL | MSGSENT;  // 0x0108
constexpr int kExitArticleRefused = 8;

void trace_received(const ArticleAssembly& assembly, const char* line, const RunOptions& options) {
  if (options.log_level >= 4 && assembly.phase == ArticlePhase::kHeader)
    log_event("Rcv:", line, "");
  if (options.verbose >= kVerboseArticleLines) console_line(line);
}

// Reads the article's lines up to its end mark. False when the connection
// failed first: the message is then incomplete.
bool receive_article(NewsConnection& server, InboundMessage& message, const JobSettings& settings) {
  char line[kReceivedArticleLineSize];
  size_t length = 0;
  ArticleAssembly assembly;
  while (assembly.phase != ArticlePhase::kComplete) {
    if (socket_read_line(server, line, sizeof line, &length) < 0) return false;
    trace_received(assembly, line, settings.options);
    article_take_line(assembly, message, std::string_view(line, length), settings.gateway);
  }
  return true;
}

void store_message(const InboundMessage& message, const GatewaySettings& gateway) {
  const std::string& address = gateway.gateway_address;
  write_message(true, kImportedAttributes, message.date_written, address, "", message.from_name,
                message.to_name, message.subject, std::string(grow_buffer_view(message.control)),
                std::string(grow_buffer_view(message.text)));
}

}  // namespace

FetchOutcome fetch_article(NewsConnection& server, int32_t number, int32_t next,
                           InboundMessage& message, const AreaTail& tail,
                           const JobSettings& settings) {
  inbound_message_reset(message, date_stamp_now(), settings.gateway);
  // Logged here, where the answer is read, so that the log keeps the order
  // of a request and its answer even with the next request out early.
  if (settings.options.log_level >= 2) log_event("Req:", "ARTICLE", std::to_string(number));
  char reply[kResponseSize];
  std::string command = "ARTICLE " + std::to_string(number);
  if (nntp_read_reply(server, reply, sizeof reply) < 0 ||
      nntp_retry_after_login(server, command.c_str(), reply, sizeof reply) != 0)
    return FetchOutcome::kStopped;
  if (settings.options.log_level >= 3) log_event("Rcv:", reply, "");
  switch (nntp_article_reply(reply)) {
    case ArticleReply::kArticle:
      break;
    case ArticleReply::kNotFound:
      if (next != kNoNextArticle) nntp_request_article(server, next);
      return FetchOutcome::kNothing;
    case ArticleReply::kUnavailable:
      report_error(reply);
      return FetchOutcome::kStopped;
    case ArticleReply::kFatal:
      report_error(reply);
      std::exit(kExitArticleRefused);
  }
  // The server prepares the next article while this one is read and
  // written. A failed send shows as a failed read of the next answer.
  if (next != kNoNextArticle) nntp_request_article(server, next);
  if (!receive_article(server, message, settings)) return FetchOutcome::kStopped;
  if (area_tail_holds(tail, grow_buffer_view(message.control))) return FetchOutcome::kAlreadyStored;
  store_message(message, settings.gateway);
  return FetchOutcome::kWritten;
}
