#include "outbound/second_message_id.h"

#include "identity/message_id.h"

std::optional<std::string> message_id_second(std::string_view first, std::string_view area_path,
                                             uint32_t uid, DateStamp date_written,
                                             std::string_view domain) {
  std::string area_form = message_id_from_area(area_path, uid, date_written, domain);
  if (area_form != first) return area_form;
  return message_id_from_msgid("second " + std::string(first), domain);
}
