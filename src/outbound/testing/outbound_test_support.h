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
  // The control information as stored (a zero byte is added); none for an
  // editor's: editor_control(fresh_msgid()).
  std::optional<std::string> control = std::nullopt;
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

}  // namespace outbound_testing
