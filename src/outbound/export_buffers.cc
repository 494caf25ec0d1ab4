#include "outbound/export_buffers.h"

#include <cstring>

#include "settings/alloc.h"

void buffer_reserve(GrowableBuffer& buffer, uint64_t needed) {
  if (needed <= buffer.capacity) return;
  uint64_t steps = (needed - buffer.capacity + kExportBufferStep - 1) / kExportBufferStep;
  uint64_t capacity = buffer.capacity + steps * kExportBufferStep;
  if (capacity > UINT32_MAX) alloc_out_of_memory();
  char* grown = static_cast<char*>(realloc_or_exit(buffer.data.release(), capacity));
  buffer.data.reset(grown);
  buffer.capacity = static_cast<uint32_t>(capacity);
}

void buffer_append(GrowableBuffer& buffer, const char* bytes, uint32_t count) {
  buffer_reserve(buffer, uint64_t{buffer.length} + count + 2);
  std::memcpy(buffer.data.get() + buffer.length, bytes, count);
  buffer.length += count;
  buffer.data.get()[buffer.length] = '\0';
}

void export_buffers_allocate(ExportBuffers& buffers) {
  for (GrowableBuffer* buffer : {&buffers.text, &buffers.control, &buffers.article}) {
    if (buffer->data == nullptr) buffer_reserve(*buffer, kExportBufferStep);
  }
}

void export_buffers_release(ExportBuffers& buffers) {
  for (GrowableBuffer* buffer : {&buffers.text, &buffers.control, &buffers.article}) {
    *buffer = GrowableBuffer{};
  }
}
