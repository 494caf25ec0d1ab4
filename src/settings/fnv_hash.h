// The 64-bit FNV-1a hash: what Kelvo derives fixed-width names from (areas
// in Message-IDs and file names, articles in MSGIDs). Its values are
// written into messages and files, so it never changes.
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
