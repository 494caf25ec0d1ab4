// The FNV-1a hashes: the 64-bit one is what Kelvo derives fixed-width
// names from (areas in Message-IDs and file names, articles in MSGIDs),
// the 32-bit one the checksums of its own files. Their values are written
// into messages and files, so they never change.
#pragma once

#include <cstdint>
#include <string_view>

inline uint64_t fnv1a_64(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

inline uint32_t fnv1a_32(std::string_view bytes) {
  uint32_t hash = 0x811c9dc5U;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x01000193U;
  }
  return hash;
}
