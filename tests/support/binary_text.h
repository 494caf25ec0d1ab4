// Files as news posters put them inside the text of an article: uuencoded
// as uuencode(1) writes them, and in yEnc as the common encoders do. For
// the tests of what the import makes of them.
#pragma once

#include <string>

namespace testing_support {

// "begin 644 NAME", 45 bytes a line, the empty last data line, "end"; LF
// line ends.
std::string uuencoded_file(const std::string& name, const std::string& bytes);

// "=ybegin line=128 size=N name=NAME", 128 characters a line with NUL, LF,
// CR and "=" escaped, "=yend size=N"; LF line ends.
std::string yenc_file(const std::string& name, const std::string& bytes);

// `count` bytes of every value, in an order of no pattern a text would have.
std::string binary_bytes(size_t count);

}  // namespace testing_support
