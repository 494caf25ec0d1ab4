// The outbound job's three growable buffers: one message's text, its
// control information, and the article built from it. They serve every
// group and message of one job, grow in steps of 4000 bytes and never
// shrink, so a message costs an allocation only when it is larger than
// every message before it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

inline constexpr uint32_t kExportBufferStep = 4000;

struct FreeBlock {
  void operator()(char* block) const { std::free(block); }
};

struct GrowableBuffer {
  std::unique_ptr<char, FreeBlock> data;  // from alloc_or_exit; none until first use
  uint32_t capacity = 0;                  // bytes of storage
  uint32_t length = 0;                    // bytes in use (the article's length)
};

struct ExportBuffers {
  GrowableBuffer text;     // capacity at least the text length + 1: a zero byte follows the text
  GrowableBuffer control;  // capacity at least the control length
  GrowableBuffer article;  // LF-ended lines and a terminating zero byte
};

// Raises the capacity in steps of 4000 bytes, contents kept, until it is at
// least `needed`. Ends the program with "out of memory" when it cannot.
void buffer_reserve(GrowableBuffer& buffer, uint64_t needed);

// Appends `count` bytes and a terminating zero byte, first growing the
// buffer when its length, the bytes and 2 more (room for a closing empty
// line and the zero byte) exceed the capacity.
void buffer_append(GrowableBuffer& buffer, const char* bytes, uint32_t count);

// Gives each buffer that holds no storage yet its first 4000 bytes.
void export_buffers_allocate(ExportBuffers& buffers);

// Releases every buffer's storage; the buffers are empty again.
void export_buffers_release(ExportBuffers& buffers);
