#include "outbound/second_message_id.h"

#include <cstring>

#include "identity/gateway_id.h"

namespace {

std::string_view field(const char* text, size_t size) { return {text, strnlen(text, size)}; }

}  // namespace

std::string message_id_second(std::string_view first, const XMSG& header, std::string_view text,
                              std::string_view ftn_domain) {
  UnidentifiedMessage message{origin_line_sender(text).value_or(header.orig),
                              field(header.from, sizeof header.from),
                              field(header.to, sizeof header.to),
                              field(header.subj, sizeof header.subj), header.date_written};
  std::string unidentified = message_id_without_msgid(message, ftn_domain);
  if (unidentified != first) return unidentified;
  std::string to = "second " + std::string(message.to_name);
  message.to_name = to;
  return message_id_without_msgid(message, ftn_domain);
}
