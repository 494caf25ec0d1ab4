#include "settings/alloc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "settings/exit_status.h"

// The allocator's last resort, and the one ending below the driver: no
// caller could go on without the memory, and a failure handed back from
// every allocation (the standard containers' included, some of them under
// OpenSSL's C frames, which no exception may cross) would leave nothing to
// report it with.
void alloc_out_of_memory() {
  // No stdio here: it may need the memory that just ran out.
  static const char kMessage[] = "out of memory\n";
  ssize_t ignored = write(2, kMessage, sizeof kMessage - 1);
  (void)ignored;
  std::exit(kExitOutOfMemory);
}

void* alloc_or_exit(size_t size) {
  // malloc(0) may return null, which would pass for exhausted memory.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) alloc_out_of_memory();
  return block;
}

void* realloc_or_exit(void* block, size_t size) {
  // A size of 0 could free the block and return null.
  void* resized = std::realloc(block, size == 0 ? 1 : size);
  if (resized == nullptr) alloc_out_of_memory();
  return resized;
}

char* strdup_or_exit(const char* text) {
  size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(alloc_or_exit(size));
  std::memcpy(copy, text, size);
  return copy;
}

void alloc_install_new_handler() { std::set_new_handler(alloc_out_of_memory); }
