/*
 * Moves integers, stamps and text to and from byte buffers one byte at a time, so neither host
 * byte order nor alignment matters. The wider functions build on the 16-bit pair, which alone
 * fixes the order. Callers must supply buffers of the full field size.
 */
#include "msgapi/le_coding.h"

#include <cstring>

void put_u16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

void put_u32(uint8_t* p, uint32_t value) {
  put_u16(p, static_cast<uint16_t>(value));
  put_u16(p + 2, static_cast<uint16_t>(value >> 16));
}

uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t get_u32(const uint8_t* p) {
  return static_cast<uint32_t>(get_u16(p)) | (static_cast<uint32_t>(get_u16(p + 2)) << 16);
}

void put_stamp(uint8_t* p, DateStamp stamp) {
  put_u16(p, stamp.date);
  put_u16(p + 2, stamp.time);
}

DateStamp get_stamp(const uint8_t* p) { return DateStamp{get_u16(p), get_u16(p + 2)}; }

void put_text(uint8_t* p, size_t size, const char* text) {
  std::memset(p, 0, size);
  // Stopping at i + 1 < size keeps the last byte zero.
  for (size_t i = 0; i + 1 < size && text[i] != '\0'; ++i) p[i] = static_cast<uint8_t>(text[i]);
}

void get_text(const uint8_t* p, size_t size, char* out) {
  std::memset(out, 0, size);
  for (size_t i = 0; i + 1 < size && p[i] != 0; ++i) out[i] = static_cast<char>(p[i]);
}
