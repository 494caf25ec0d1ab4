// What threading needs of one message of the area: where it is, and the
// kludges that name it and its precursors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "msgbase/area.h"
#include "threads/index_format.h"

struct ThreadMessage {
  uint32_t number = 0;
  uint32_t uid = 0;  // UMSGID (Squish) or file number (*.MSG)
  DateStamp date_written{};
  std::string msgid;       // its MSGID, "" when it has none
  std::string message_id;  // RFC-Message-ID kludges joined: it came from news; else ""
  std::string references;  // RFC-References kludges joined, "" when none
  std::string reply;       // its REPLY, "" when it has none
};

// The kludges of a message's control information.
ThreadMessage thread_message_from_control(uint32_t number, uint32_t uid, DateStamp date_written,
                                          std::string_view control);

// Reads message `number` of the open area; none when it cannot be read.
std::optional<ThreadMessage> thread_message_read(Area& area, uint32_t number);

// The index record of a message.
IndexRecord thread_message_record(const ThreadMessage& message);
