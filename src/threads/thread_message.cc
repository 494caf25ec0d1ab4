#include "threads/thread_message.h"

#include "msgbase/kludge.h"

namespace {

std::string value_or_nothing(std::optional<std::string_view> value) {
  return value ? std::string(*value) : std::string();
}

}  // namespace

ThreadMessage thread_message_from_control(uint32_t number, uint32_t uid, DateStamp date_written,
                                          std::string_view control) {
  ThreadMessage message;
  message.number = number;
  message.uid = uid;
  message.date_written = date_written;
  message.msgid = value_or_nothing(kludge_find(control, "MSGID"));
  message.reply = value_or_nothing(kludge_find(control, "REPLY"));
  message.message_id = kludge_join(control, "RFC-Message-ID").value_or("");
  message.references = kludge_join(control, "RFC-References").value_or("");
  return message;
}

std::optional<ThreadMessage> thread_message_read(Area& area, uint32_t number) {
  std::optional<AreaMessage> read = area_read(area, number, MessageParts::kHeaderAndControl);
  if (!read) return std::nullopt;
  return thread_message_from_control(number, read->uid, read->header.date_written, read->control);
}

// A missing kludge is hashed as an empty text, so messages without one share that hash.
IndexRecord thread_message_record(const ThreadMessage& message) {
  return IndexRecord{message.number, message.uid, message.date_written,
                     index_text_hash(message.msgid), index_text_hash(message.message_id)};
}
