#include "inbound/overwritten_messages.h"

#include <string>

#include "msgbase/kludge.h"

bool area_overwritable(const Area& area) {
  return (area_location(area.path, area.echo).type & 0x0f) == MSGTYPE_SDM;
}

std::vector<bool> messages_still_held(AreaThreads& threads, std::span<const NewMessage> stored) {
  std::vector<bool> held;
  held.reserve(stored.size());
  for (const NewMessage& message : stored) {
    std::string id = kludge_join(message.extra_control, "RFC-Message-ID").value_or("");
    held.push_back(id.empty() || thread_links_holds_message_id(threads, id));
  }
  return held;
}
