// Allocation that ends the program when memory is exhausted: "out of
// memory\n" on standard error and exit status 1. The new-handler covers the
// standard containers; the *_or_exit calls cover raw blocks.
#pragma once

#include <cstddef>
#include <new>

void* alloc_or_exit(size_t size);
void* realloc_or_exit(void* block, size_t size);
char* strdup_or_exit(const char* text);

[[noreturn]] void alloc_out_of_memory();

// Makes every failing operator new end the program like alloc_or_exit.
void alloc_install_new_handler();

// Puts `handler` in place as the new-handler while the value lives, for a
// step that reports exhausted memory in its own words.
struct ScopedNewHandler {
  explicit ScopedNewHandler(std::new_handler handler) : previous(std::set_new_handler(handler)) {}
  ~ScopedNewHandler() { std::set_new_handler(previous); }
  ScopedNewHandler(const ScopedNewHandler&) = delete;
  ScopedNewHandler& operator=(const ScopedNewHandler&) = delete;
  std::new_handler previous;
};
