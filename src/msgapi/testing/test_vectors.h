// The worked example message of the format notes and the exact files it
// makes, shared by the format and area tests.
#pragma once

#include <string>

#include "msgapi/msgapi.h"

namespace test_vectors {

// attr 0x0108, jdoe (John Doe) to All, "Hello", 2:250/10 to 0:0/0,
// written 21 Dec 1998 10:11:12, arrived 2 Jan 2024 03:04:06.
XMSG example_header();
// Control information and text, each with its counted NUL.
std::string example_ctrl();  // 61 bytes
std::string example_text();  // 42 bytes

// Bytes from a hex dump: "0100  53 44 AE ..." lines, the leading offset
// and anything after two blanks past the 16th byte ignored.
std::string from_hex_dump(const char* dump);

std::string squish_one_message_sqd();  // 625 bytes
std::string squish_one_message_sqi();  // 12 bytes
std::string msg_one_message_file();    // 295 bytes, 2.msg of an echo area

}  // namespace test_vectors
