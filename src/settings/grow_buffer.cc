/*
 * Grows a byte buffer in whole steps and keeps a NUL behind the appended text, which length does
 * not count.
 */
#include "settings/grow_buffer.h"

#include <cstring>

#include "settings/alloc.h"

void grow_buffer_reserve(GrowBuffer& buffer, uint64_t needed, uint64_t most) {
  if (needed <= buffer.capacity) return;
  // Rounds up to whole steps: capacity 100, step 50 and needed 120 give one step, so 150.
  uint64_t steps = (needed - buffer.capacity + buffer.step - 1) / buffer.step;
  uint64_t capacity = buffer.capacity + steps * buffer.step;
  if (capacity > most) alloc_out_of_memory();
  // realloc takes over the old block, so the owner must let go of it first or it would be freed
  // twice.
  char* grown = static_cast<char*>(realloc_or_exit(buffer.data.release(), capacity));
  buffer.data.reset(grown);
  buffer.capacity = static_cast<size_t>(capacity);
}

void grow_buffer_append(GrowBuffer& buffer, std::string_view bytes) {
  // The extra byte is for the closing NUL.
  uint64_t needed = uint64_t{buffer.length} + bytes.size() + 1;
  if (needed > buffer.capacity) grow_buffer_reserve(buffer, needed);
  char* data = buffer.data.get();
  if (!bytes.empty()) std::memcpy(data + buffer.length, bytes.data(), bytes.size());
  buffer.length += bytes.size();
  data[buffer.length] = '\0';
}

void grow_buffer_release(GrowBuffer& buffer) {
  buffer.data.reset();
  buffer.length = 0;
  buffer.capacity = 0;
}

std::string_view grow_buffer_view(const GrowBuffer& buffer) {
  if (buffer.data == nullptr) return {};
  return {buffer.data.get(), buffer.length};
}
