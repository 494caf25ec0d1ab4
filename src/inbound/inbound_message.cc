/*
 * Puts an InboundMessage back to its starting values and formats its origin line, cutting names
 * and texts to the struct's fixed-size fields.
 */
#include "inbound/inbound_message.h"

#include <cstdio>
#include <string>

#include "msgbase/fido_address.h"

void inbound_set_origin(InboundMessage& message, std::string_view origin_text) {
  // A longer text is cut at 259 characters and a NUL; the std::string supplies the NUL that a
  // string_view need not have.
  std::snprintf(message.origin_line, sizeof message.origin_line, kOriginLineFormat,
                std::string(origin_text).c_str());
}

void inbound_message_reset(InboundMessage& message, DateStamp now, const GatewaySettings& gateway) {
  message.date_written = now;
  put_fixed_field(message.subject, sizeof message.subject, "");
  put_fixed_field(message.from_name, sizeof message.from_name, "Unknown");
  put_fixed_field(message.to_name, sizeof message.to_name, gateway.default_recipient);
  inbound_set_origin(message, gateway.gateway_address);
  grow_buffer_release(message.text);
  grow_buffer_release(message.control);
}
