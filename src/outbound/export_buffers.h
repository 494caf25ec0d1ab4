// The outbound job's growable buffer of the article built from a message.
// It serves every group and message of one job, grows in steps of 4000
// bytes and never shrinks, so a message costs an allocation only when its
// article is larger than every one before it.
#pragma once

#include <cstdint>

#include "settings/grow_buffer.h"

inline constexpr uint32_t kExportBufferStep = 4000;

struct ExportBuffers {
  GrowBuffer article{kExportBufferStep};  // LF-ended lines and a terminating zero byte
};

// Raises the capacity in steps of the buffer's own, contents kept, until it
// is at least `needed`. Ends the program with "out of memory" when it
// cannot, or when the capacity would not fit 32 bits, in which the message
// base and the articles count their lengths.
void buffer_reserve(GrowBuffer& buffer, uint64_t needed);

// Appends `count` bytes and a terminating zero byte, first growing the
// buffer when its length, the bytes and 2 more (room for a closing empty
// line and the zero byte) exceed the capacity.
void buffer_append(GrowBuffer& buffer, const char* bytes, uint32_t count);

// Gives a buffer that holds no storage yet its first 4000 bytes.
void export_buffers_allocate(ExportBuffers& buffers);

// Releases the storage; the buffer is empty again.
void export_buffers_release(ExportBuffers& buffers);
