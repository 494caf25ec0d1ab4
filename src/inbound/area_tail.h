// What an import finds at the end of its area before it starts: the
// Message-IDs of the articles stored last. An article that a killed or
// failed run stored, but whose number newsrc had not recorded yet, is
// fetched again by the next run; its Message-ID in the tail tells that it
// is there already, and it is not stored a second time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "msgbase/area.h"

// Beyond the messages with a Message-ID that the tail must cover, this many
// more are looked at: what a tosser may have put in between (echomail from
// FidoNet, which carries none).
inline constexpr uint32_t kTailOtherMessages = 1000;

// The article's Message-ID as a message keeps it: the value of its
// "RFC-Message-ID:" kludge (the name in any case), or of several joined by
// blanks where a long one was split; none when it has none. `control` is a
// message's control information, or the RFC- kludges of one being built.
std::optional<std::string> stored_message_id(std::string_view control);

struct AreaTail {
  std::unordered_set<std::string> message_ids;
  uint32_t looked_at = 0;  // messages read from the area
};

// Reads the area from its highest message down until `wanted` messages
// with a Message-ID were seen, or kTailOtherMessages further ones without,
// or the first message. Messages that cannot be read are passed over; an
// area still to be made has an empty tail.
AreaTail area_tail_read(Area& area, uint32_t wanted);

// True when the message being built carries a Message-ID of the tail.
bool area_tail_holds(const AreaTail& tail, std::string_view control);
