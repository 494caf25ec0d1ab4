// The FidoNet message under construction while one article is imported:
// header fields, origin line, message text and control information, and
// the character sets it is made with.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "msgapi/msgapi.h"
#include "settings/config.h"
#include "settings/grow_buffer.h"
#include "settings/run_options.h"

// Both buffers of the message grow by this much whenever an addition and
// the terminating NUL would not fit.
inline constexpr size_t kInboundGrowStep = 8192;

inline constexpr size_t kFromNameSize = 36;
inline constexpr size_t kToNameSize = 36;
inline constexpr size_t kSubjectSize = 72;
inline constexpr size_t kOriginLineSize = 260;

// Tear line, CR and origin line; no CR after the origin line.
inline constexpr const char* kOriginLineFormat = "---\r * Origin: %s (Usenet)";

// The sets of one group's import: the area's, which names, subject and
// text are written in, and the news side's for text that names no set
// and is not UTF-8 (newscharset). Both are known to iconv.
struct ImportCharsets {
  std::string area = kDefaultAreaCharset;
  std::string news = kDefaultNewsCharset;
};

struct InboundMessage {
  char from_name[kFromNameSize] = {};
  char to_name[kToNameSize] = {};
  char subject[kSubjectSize] = {};
  DateStamp date_written = {};
  char origin_line[kOriginLineSize] = {};
  GrowBuffer text{kInboundGrowStep};
  GrowBuffer control{kInboundGrowStep};
  ImportCharsets charsets;  // kept from one article to the next
};

// Starts a message for the next article: from "Unknown", to the gateway's
// default recipient, no subject, date `now`, the gateway address as origin
// text, both buffers released.
void inbound_message_reset(InboundMessage& message, DateStamp now, const GatewaySettings& gateway);

// Formats the tear and origin line around `origin_text`.
void inbound_set_origin(InboundMessage& message, std::string_view origin_text);
