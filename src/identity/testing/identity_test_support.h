// Helpers for the tests of the threads and of both jobs: areas filled the
// way a sysop's editor or the inbound job leaves them, read back message by
// message, and the Message-ID the outbound job gives each message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "msgapi/msgapi.h"
#include "msgapi/testing/area_test_support.h"

namespace identity_testing {

using area_testing::StoredMessage;

inline constexpr const char* kGatewayAddress = "2:250/10";

// A message to store as an editor does.
struct EditorMessage {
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

// The area at `path` ("$base" for Squish, else a *.MSG echo area) open and
// locked, made when missing, with the library open (zone 2) around it.
class OpenedArea {
 public:
  explicit OpenedArea(const std::string& path);
  ~OpenedArea();
  OpenedArea(const OpenedArea&) = delete;
  OpenedArea& operator=(const OpenedArea&) = delete;
  HAREA area() const { return area_; }

 private:
  HAREA area_ = nullptr;
};

// Appends the messages to the area at `path`, creating it when missing;
// header dates are the current time unless a message has its own.
void store_messages(const std::string& path, const std::vector<EditorMessage>& messages);

// Every message of the area at `path`, in number order.
std::vector<StoredMessage> read_area(const std::string& path);

// The Message-ID the outbound job gives a message of an area.
std::string derived_message_id(const StoredMessage& message, const std::string& ftn_domain);

}  // namespace identity_testing
