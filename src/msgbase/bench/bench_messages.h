// What the message-base benchmarks write: message texts and control lines
// like those of the inbound job, different for every message, and a fresh
// directory to write them into.
#pragma once

#include <cstdint>
#include <string>

#include "msgbase/area.h"

// About 1.5 KB of message text in 70-column lines ended by CR, different
// for every message, with tear and origin lines as the inbound job writes.
std::string bench_message_text(uint32_t number);

// RFC-Path, RFC-Message-ID and RFC-Date lines, as an import carries.
std::string bench_message_control_lines(uint32_t number);

inline constexpr const char* kGatewayAddress = "2:250/10";

// Message `number` as the benchmarks store it: from "Bench Writer" of the
// gateway, with the text and control lines above.
NewMessage bench_new_message(uint32_t number, uint32_t attr, DateStamp written);

// A new directory under `parent`; ends the program when it cannot be made.
std::string bench_fresh_directory(const std::string& parent, const char* program);
