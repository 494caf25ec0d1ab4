// STAT: which article the server holds under a number, by its Message-ID,
// without the article. The inbound job asks it of a server whose last
// article lies below what newsrc has read, to tell a server that lags
// behind from one that was renumbered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "nntp/transport.h"

enum class StatOutcome {
  kFound,             // 223 with a Message-ID
  kNotFound,          // any other reply: no such article, or no answer to go by
  kConnectionFailed,  // the command could not be sent or no reply came
};

// The Message-ID of a 223 reply ("223 n <id>"): the third field when it
// is enclosed in angle brackets; none for anything else.
std::optional<std::string> nntp_stat_message_id(const char* reply);

// STAT `number`; `message_id` gets its Message-ID when found. A 480 is
// answered with the login, once.
StatOutcome nntp_stat(NewsConnection& server, int32_t number, std::string* message_id);
