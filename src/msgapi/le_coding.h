// Little-endian fields of the on-disk records. Every field of a Squish or
// *.MSG record is put and got through these; no struct is ever copied to or
// from disk.
#pragma once

#include <cstddef>
#include <cstdint>

#include "msgapi/msgapi.h"

// Bytes from `p` up to `limit` (one past the last); 0 when `limit` is before `p`.
inline size_t bytes_until(const uint8_t* p, const uint8_t* limit) {
  return limit > p ? static_cast<size_t>(limit - p) : 0;
}

void put_u16(uint8_t* p, uint16_t value);
void put_u32(uint8_t* p, uint32_t value);
uint16_t get_u16(const uint8_t* p);
uint32_t get_u32(const uint8_t* p);

// A packed DOS date and time as both formats store it: the date word, then
// the time word. Permanent, as every on-disk size.
inline constexpr size_t kDateStampSize = 4;
void put_stamp(uint8_t* p, DateStamp stamp);
DateStamp get_stamp(const uint8_t* p);

// A NUL-padded text field of `size` bytes: at most size-1 characters of
// `text` (up to its first NUL), then zero bytes to the end of the field.
void put_text(uint8_t* p, size_t size, const char* text);

// Reads a NUL-padded field of `size` bytes into `out` (also `size` bytes):
// the bytes up to the field's first NUL, at most size-1 of them, the rest of
// `out` zero. Bytes after the first NUL are left behind, since other writers
// leave whatever was in memory there.
void get_text(const uint8_t* p, size_t size, char* out);
