#include "inbound/server_numbering.h"

#include <string>

#include "identity/gateway_id.h"
#include "nntp/nntp_stat.h"

bool server_numbering_asks(const ReadSet& read, int32_t first, int32_t last) {
  return last > 0 && last >= first && range_ahead_of_server(read, last);
}

ServerNumbering server_numbering(NewsConnection& server, const ReadSet& read, int32_t first,
                                 int32_t last, AreaThreads& threads, const GatewaySettings& gateway) {
  if (!server_numbering_asks(read, first, last)) return ServerNumbering::kInStep;
  std::string message_id;
  switch (nntp_stat(server, last, &message_id)) {
    case StatOutcome::kConnectionFailed: return ServerNumbering::kStopped;
    case StatOutcome::kNotFound: return ServerNumbering::kLagging;
    case StatOutcome::kFound: break;
  }
  bool known = message_id_is_ftn(message_id, gateway.ftn_domain) ||
               thread_links_holds_message_id(threads, message_id);
  return known ? ServerNumbering::kLagging : ServerNumbering::kRenumbered;
}
