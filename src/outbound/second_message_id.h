// The Message-ID a message is posted under when its own (message_id.h)
// was taken on the server by another article before Kelvo posted it.
// Like the first, it is derived from the message alone, so that every
// later attempt gives it again and the server refuses a repeat, and it is
// one of the gateway's forms, so that the inbound job knows it for its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "msgapi/msgapi.h"

// For a message whose first Message-ID came from its MSGID: the fidoa form
// of its area, UID and date. For one whose first was already that form:
// the fidox form of the text "second " and the first Message-ID. None
// when that would not fit kMessageIdMax.
std::optional<std::string> message_id_second(std::string_view first, std::string_view area_path,
                                             uint32_t uid, DateStamp date_written,
                                             std::string_view domain);
