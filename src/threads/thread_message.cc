/*
 * Turns the control information of one message into a ThreadMessage, and that into its index
 * record. thread_message_read parses through thread_message_from_control, so both ways give the
 * same fields for the same kludges, and their records can be compared.
 */
#include "threads/thread_message.h"

#include <vector>

#include "msgapi/msgapi_info.h"
#include "msgbase/kludge.h"

namespace {

constexpr uint32_t kLengthUnknown = 0xFFFFFFFF;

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

std::optional<ThreadMessage> thread_message_read(HAREA area, uint32_t number) {
  HMSG handle = MsgOpenMsg(area, MOPEN_READ, number);
  if (handle == nullptr) return std::nullopt;
  std::optional<ThreadMessage> message;
  uint32_t length = MsgGetCtrlLen(handle);
  // Checked before the buffer is sized: taken as a length, this value would ask for about 4 GB.
  if (length != kLengthUnknown) {
    std::vector<char> control(length);
    XMSG header;
    // Only the header and the control information are asked for, no text. A failed read leaves
    // `message` empty, and the handle is still closed below.
    if (MsgReadMsg(handle, &header, 0, 0, nullptr, length, control.data()) >= 0)
      message = thread_message_from_control(number, MsgGetUid(handle), header.date_written,
                                            std::string_view(control.data(), control.size()));
  }
  MsgCloseMsg(handle);
  return message;
}

// A missing kludge is hashed as an empty text, so messages without one share that hash.
IndexRecord thread_message_record(const ThreadMessage& message) {
  return IndexRecord{message.number, message.uid, message.date_written,
                     index_text_hash(message.msgid), index_text_hash(message.message_id)};
}
