// CRC-32 as zlib and ZIP compute it (reflected polynomial 0xEDB88320,
// start value all ones, result inverted): the checksum the gateways'
// identity convention writes into MSGIDs and Message-IDs, and (not
// inverted at the end) the one of JAM's records, so its values never
// change.
#pragma once

#include <cstdint>
#include <string_view>

uint32_t crc32_of(std::string_view bytes);

// The same checksum continued over more bytes: crc32_add(crc32_of(a), b)
// equals crc32_of(a + b).
uint32_t crc32_add(uint32_t crc, std::string_view bytes);
