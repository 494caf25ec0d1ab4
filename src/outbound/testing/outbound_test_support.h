// Helpers for the outbound job's tests and benchmarks (areas are filled and
// read back by identity/testing): the sent bits a sysop clears, and the
// bytes and header fields an article should have on the wire.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "msgapi/msgapi.h"

namespace outbound_testing {

// Clears the sent bit of every message of the area, as a sysop may by hand.
void clear_sent_bits(const std::string& path);

// An LF-ended article as the POST transaction puts it on the wire: CR LF
// line ends, a leading dot doubled, then the line of one dot.
std::string article_wire_form(const std::string& article);

// The XMSG fields compared field by field (the struct has padding).
bool same_header(const XMSG& a, const XMSG& b);

// The value of the first header field `name` (in any case) of an article
// with LF or CR LF line ends, folding undone; none when there is no such
// field.
std::optional<std::string> article_header_value(const std::string& article, const std::string& name);

// The header lines of an article that are longer than 998 bytes or hold
// a byte outside printable ASCII (tab allowed): each article header must
// have none.
std::vector<std::string> bad_header_lines(const std::string& article);

// A header value read back by a decoder of its own, independent of
// src/mime: RFC 2047 words in UTF-8 only, B and Q, white space between two
// encoded words dropped. A word that is malformed, in another set, or that
// does not hold whole UTF-8 characters is named in `faults`.
struct DecodedValue {
  std::string text;
  std::vector<std::string> faults;
};
DecodedValue decode_utf8_words(const std::string& value);

}  // namespace outbound_testing
