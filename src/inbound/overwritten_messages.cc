#include "inbound/overwritten_messages.h"

#include <optional>
#include <string>

#include "msgbase/kludge.h"

bool area_overwritable(const Area& area) {
  return (area_location(area.path, area.echo).type & 0x0f) == MSGTYPE_SDM;
}

std::vector<WrittenArticle> written_articles(std::span<const int32_t> numbers,
                                             std::span<const uint32_t> file_numbers,
                                             std::span<const NewMessage> stored) {
  std::vector<WrittenArticle> written;
  for (size_t i = 0; i < numbers.size() && i < file_numbers.size() && i < stored.size(); ++i)
    written.push_back({numbers[i], file_numbers[i],
                       kludge_join(stored[i].extra_control, "RFC-Message-ID").value_or("")});
  return written;
}

namespace {

bool message_still_at(Area& area, const WrittenArticle& article) {
  if (article.message_id.empty()) return true;
  std::optional<AreaMessage> now =
      area_read(area, article.file_number, MessageParts::kHeaderAndControl);
  return now && kludge_join(now->control, "RFC-Message-ID") == article.message_id;
}

}  // namespace

std::vector<bool> messages_still_at(Area& area, std::span<const WrittenArticle> articles) {
  std::vector<bool> held;
  held.reserve(articles.size());
  for (const WrittenArticle& article : articles) held.push_back(message_still_at(area, article));
  return held;
}
