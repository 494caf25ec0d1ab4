#include "outbound/export_buffers.h"

#include <string_view>

void buffer_reserve(GrowBuffer& buffer, uint64_t needed) {
  grow_buffer_reserve(buffer, needed, UINT32_MAX);
}

void buffer_append(GrowBuffer& buffer, const char* bytes, uint32_t count) {
  // The sum is taken in 64 bits, so a length near UINT32_MAX cannot wrap round to a small request.
  buffer_reserve(buffer, uint64_t{buffer.length} + count + 2);
  grow_buffer_append(buffer, std::string_view(bytes, count));
}

void export_buffers_allocate(ExportBuffers& buffers) {
  if (buffers.article.data == nullptr) buffer_reserve(buffers.article, kExportBufferStep);
}

void export_buffers_release(ExportBuffers& buffers) {
  grow_buffer_release(buffers.article);
}
