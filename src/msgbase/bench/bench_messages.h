// What the message-base benchmarks write: message texts and control lines
// like those of the inbound job, different for every message, and a fresh
// directory to write them into.
#pragma once

#include <cstdint>
#include <string>

// About 1.5 KB of message text in 70-column lines ended by CR, different
// for every message, with tear and origin lines as the inbound job writes.
std::string bench_message_text(uint32_t number);

// RFC-Path, RFC-Message-ID and RFC-Date lines, as an import carries.
std::string bench_message_control_lines(uint32_t number);

// A new directory under `parent`; ends the program when it cannot be made.
std::string bench_fresh_directory(const std::string& parent, const char* program);
