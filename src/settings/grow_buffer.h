// The one growable byte buffer of the program: grown through
// realloc_or_exit in whole steps of its own size, kept NUL-terminated
// behind its contents, and freed only when released. Each user picks the
// step (8192 bytes inbound, 4000 outbound).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

struct FreeBlock {
  void operator()(char* block) const { std::free(block); }
};

struct GrowBuffer {
  explicit GrowBuffer(size_t step) : step(step) {}

  std::unique_ptr<char, FreeBlock> data;  // none until the first growth; reads as empty
  size_t length = 0;                      // bytes in use, the NUL not counted
  size_t capacity = 0;                    // bytes of storage
  size_t step;                            // the storage grows by whole steps of this
};

// Raises the capacity in whole steps, contents kept, until it is at least
// `needed`; never shrinks it. Ends the program with "out of memory" when it
// cannot, or when the capacity would pass `most`.
void grow_buffer_reserve(GrowBuffer& buffer, uint64_t needed, uint64_t most = SIZE_MAX);

// Appends the bytes and a NUL behind them, first growing the buffer when
// they do not fit.
void grow_buffer_append(GrowBuffer& buffer, std::string_view bytes);

// Frees the storage: no data, length and capacity 0.
void grow_buffer_release(GrowBuffer& buffer);

std::string_view grow_buffer_view(const GrowBuffer& buffer);
