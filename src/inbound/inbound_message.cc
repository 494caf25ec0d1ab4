#include "inbound/inbound_message.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "settings/alloc.h"

GrowBuffer::~GrowBuffer() { std::free(data); }

void grow_buffer_append(GrowBuffer& buffer, std::string_view bytes) {
  size_t needed = buffer.length + bytes.size() + 1;
  if (needed > buffer.capacity) {
    size_t capacity = buffer.capacity;
    while (capacity < needed) capacity += kInboundGrowStep;
    buffer.data = static_cast<char*>(realloc_or_exit(buffer.data, capacity));
    buffer.capacity = capacity;
  }
  if (!bytes.empty()) std::memcpy(buffer.data + buffer.length, bytes.data(), bytes.size());
  buffer.length += bytes.size();
  buffer.data[buffer.length] = '\0';
}

void grow_buffer_release(GrowBuffer& buffer) {
  std::free(buffer.data);
  buffer.data = nullptr;
  buffer.length = 0;
  buffer.capacity = 0;
}

std::string_view grow_buffer_view(const GrowBuffer& buffer) {
  if (buffer.data == nullptr) return {};
  return {buffer.data, buffer.length};
}

void copy_field(char* field, size_t size, std::string_view value) {
  std::memset(field, 0, size);
  std::memcpy(field, value.data(), value.size() < size ? value.size() : size - 1);
}

void inbound_set_origin(InboundMessage& message, std::string_view origin_text) {
  std::snprintf(message.origin_line, sizeof message.origin_line, kOriginLineFormat,
                std::string(origin_text).c_str());
}

void inbound_message_reset(InboundMessage& message, DateStamp now, const GatewaySettings& gateway) {
  message.date_written = now;
  copy_field(message.subject, sizeof message.subject, "");
  copy_field(message.from_name, sizeof message.from_name, "Unknown");
  copy_field(message.to_name, sizeof message.to_name, gateway.default_recipient);
  inbound_set_origin(message, gateway.gateway_address);
  grow_buffer_release(message.text);
  grow_buffer_release(message.control);
}
