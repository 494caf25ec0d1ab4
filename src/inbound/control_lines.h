// What tossers and readers take for FidoNet control structure rather than
// text, and the promise an imported message keeps about it: anyone who can
// post to a carried group writes the article, so no line of it may become
// a kludge, a SEEN-BY line, a tear line or an origin line. The only control
// structure of an imported message is the gateway's own: its RFC- kludges,
// one per header line, and the tear and origin pair that
// ends the text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "inbound/inbound_message.h"

// The visible byte that stands for 0x01 and NUL wherever an article holds
// them: 0x01 starts a kludge and NUL ends the text. Not '@', which readers
// such as GoldED show in place of a kludge's 0x01.
inline constexpr char kControlByteStandIn = '?';

enum class ControlLine {
  kText,
  kKludge,  // 0x01 first
  kSeenBy,  // "SEEN-BY:"
  kTear,    // "---" alone or followed by white space, as FTS-0004 has it
  kOrigin,  // " * Origin:", with or without a blank after the colon
};

// What one line of a message text (without its CR) is to a tosser.
ControlLine control_line_kind(std::string_view line);

// The line with 0x01 and NUL as kControlByteStandIn and each CR as a blank:
// the line itself when it holds none of them, else a copy in `scratch`.
std::string_view control_bytes_replaced(std::string_view line, std::string& scratch);

// None when the message keeps the promise above, else what breaks it, with
// the offending line (bytes outside printable ASCII as \xNN):
// - the text ends with the origin pair, "---" CR " * Origin: " and an
//   origin text that is one line without 0x01;
// - split at every CR, no line before that pair is control structure, and
//   the first is no "AREA:" line (some tossers take one for the echo's tag);
//   that part holds no 0x01 and no NUL;
// - the control information is RFC- kludges, none with CR, LF or NUL;
// - from name, to name and subject hold no CR, LF or 0x01.
std::optional<std::string> control_structure_fault(const InboundMessage& message);
