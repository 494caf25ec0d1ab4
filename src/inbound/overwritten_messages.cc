#include "inbound/overwritten_messages.h"

#include <string>

#include "msgbase/kludge.h"

bool area_overwritable(const Area& area) {
  return (area_location(area.path, area.echo).type & 0x0f) == MSGTYPE_SDM;
}

std::vector<WrittenArticle> written_articles(std::span<const int32_t> numbers,
                                             std::span<const NewMessage> stored) {
  std::vector<WrittenArticle> written;
  for (size_t i = 0; i < numbers.size() && i < stored.size(); ++i)
    written.push_back(
        {numbers[i], kludge_join(stored[i].extra_control, "RFC-Message-ID").value_or("")});
  return written;
}

std::vector<bool> articles_still_held(AreaThreads& threads, std::span<const WrittenArticle> written) {
  thread_links_forget_read(threads);
  std::vector<bool> held;
  held.reserve(written.size());
  for (const WrittenArticle& article : written)
    held.push_back(article.message_id.empty() ||
                   thread_links_holds_message_id(threads, article.message_id));
  return held;
}
