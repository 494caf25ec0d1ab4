// The FidoNet message under construction while one article is imported:
// header fields, origin line, message text and control information.
#pragma once

#include <cstddef>
#include <string_view>

#include "msgapi/msgapi.h"
#include "settings/run_options.h"

// Both growable buffers grow by this much whenever an addition and the
// terminating NUL would not fit.
inline constexpr size_t kInboundGrowStep = 8192;

inline constexpr size_t kFromNameSize = 36;
inline constexpr size_t kToNameSize = 36;
inline constexpr size_t kSubjectSize = 72;
inline constexpr size_t kOriginLineSize = 260;

// Tear line, CR and origin line; no CR after the origin line.
inline constexpr const char* kOriginLineFormat = "---\r * Origin: %s (Usenet)";

// Bytes kept NUL-terminated, grown through realloc_or_exit in steps of
// kInboundGrowStep. A released buffer has no storage and reads as empty.
struct GrowBuffer {
  char* data = nullptr;
  size_t length = 0;    // bytes in use, the NUL not counted
  size_t capacity = 0;  // bytes allocated

  GrowBuffer() = default;
  GrowBuffer(const GrowBuffer&) = delete;
  GrowBuffer& operator=(const GrowBuffer&) = delete;
  ~GrowBuffer();
};

void grow_buffer_append(GrowBuffer& buffer, std::string_view bytes);
void grow_buffer_release(GrowBuffer& buffer);
std::string_view grow_buffer_view(const GrowBuffer& buffer);

struct InboundMessage {
  char from_name[kFromNameSize] = {};
  char to_name[kToNameSize] = {};
  char subject[kSubjectSize] = {};
  DateStamp date_written = {};
  char origin_line[kOriginLineSize] = {};
  GrowBuffer text;
  GrowBuffer control;
};

// Starts a message for the next article: from "Unknown", to the gateway's
// default recipient, no subject, date `now`, the gateway address as origin
// text, both buffers released.
void inbound_message_reset(InboundMessage& message, DateStamp now, const GatewaySettings& gateway);

// Formats the tear and origin line around `origin_text`.
void inbound_set_origin(InboundMessage& message, std::string_view origin_text);

// Copies at most size - 1 bytes of `value` into a NUL-padded field.
void copy_field(char* field, size_t size, std::string_view value);
