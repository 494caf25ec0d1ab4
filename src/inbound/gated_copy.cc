#include "inbound/gated_copy.h"

#include <optional>
#include <string>

#include "identity/gateway_id.h"

bool area_holds_msgid(AreaThreads& threads, std::string_view msgid) {
  return thread_links_holds_msgid(threads, msgid);
}

bool is_gated_copy(std::string_view message_id, AreaThreads& threads, const ImportBatch& batch,
                   std::string_view ftn_domain) {
  if (message_id_is_unidentified(message_id)) return message_id_is_ftn(message_id, ftn_domain);
  std::optional<std::string> msgid = msgid_of_gated(message_id);
  if (!msgid) return false;
  for (const NewMessage& waiting : batch.messages)
    if (waiting.msgid == *msgid) return true;
  return area_holds_msgid(threads, *msgid);
}
