// Helpers for the outbound job's tests and benchmarks: areas filled the way
// a sysop's editor or the inbound job leaves them, read back message by
// message, and the bytes an article should take on the wire.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "msgapi/msgapi.h"
#include "outbound/article.h"

namespace outbound_testing {

inline constexpr const char* kGatewayAddress = "2:250/10";

struct StoredMessage {
  uint32_t attr;
  std::string from;
  std::string subject;
  std::string text;          // stored with its zero byte, as the message writer does
  bool text_empty = false;   // store no text at all (text length 0)
  // The control information as an editor writes it ("\x01MSGID: ...\x01CHRS:
  // CP866 2"), stored as it is; none: the message writer's kludges, with a
  // MSGID of fresh_msgid() and a CHARSET kludge that says LATIN-1.
  std::optional<std::string> control{};
  std::optional<DateStamp> written{};  // the date written; none: now
};

// "2:250/10.1 SERIAL", a MSGID as a point's editor writes one, with a serial
// that no other process of the tests uses: a random start, counted up.
// Articles of every test share the server, and so Message-ID space.
std::string fresh_msgid();

// "\x01MSGID: msgid\x01PID: ...": the kludges a point's editor writes.
std::string editor_control(const std::string& msgid);

// Appends the messages to the area at `path` ("$base" for Squish),
// creating it when missing; header dates are the current time.
void store_messages(const std::string& path, const std::vector<StoredMessage>& messages);

struct ReadBackMessage {
  uint32_t number;
  XMSG header;
  std::string text;     // every byte the library holds, a final zero byte included
  std::string control;
  uint32_t uid = 0;     // UMSGID or file number
};

// Every message of the area, in number order.
std::vector<ReadBackMessage> read_area(const std::string& path);

// The Message-ID the outbound job gives a message of the area at `path`.
std::string derived_message_id(const ReadBackMessage& message, const std::string& path,
                               const std::string& domain);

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
