// RFC 5536's limits on a msg-id, as news servers apply them to the
// Message-IDs Kelvo posts and to the References it reads.
#pragma once

#include <cstddef>
#include <string_view>

// A msg-id, its angle brackets included, holds at most this many bytes.
inline constexpr size_t kMessageIdMax = 250;

// True for an RFC 5536 msg-id: "<", a dot-atom-text, "@", a dot-atom-text
// or a bracketed literal, ">", at most kMessageIdMax bytes.
bool message_id_is_valid(std::string_view message_id);
