// Helpers of the area tests: reading a whole area back through the calls,
// and checking a Squish base the way the strictest other readers do.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "msgapi/msgapi.h"

namespace area_testing {

struct StoredMessage {
  uint32_t number = 0;
  XMSG header = {};
  std::string ctrl;
  std::string text;
};

bool operator==(const StoredMessage& a, const StoredMessage& b);

// Every message from 0 to the highest number (plus a few beyond) that
// opens; what does not open is passed over, as the outbound scan does.
std::vector<StoredMessage> read_area(HAREA area);

// Opens the area read-write without creating it, reads it and closes it.
// False when it does not open.
bool read_area_at(const std::string& path, uint16_t type, std::vector<StoredMessage>* out);

// The options MsgOpenArea opens with, but for the file system or the wait
// for a lock.
MsgAreaOptions options_with(const FileSystem& files);
MsgAreaOptions options_with(std::chrono::milliseconds lock_wait);

// Stores one message with the two calls of the message writer; false when
// any call fails.
bool write_message_at(HAREA area, const std::string& subject, const std::string& text);

// Problems a strict reader finds in a Squish base ("" = none): header
// values, end_frame = file size, index length = num_msg records, frames
// tiling the file, the message chain in index order.
std::string strict_squish_problems(const std::string& base);

std::string example_fixture(const std::string& name);  // path in testdata

// The library opened for one test (default zone 2), closed again at its
// end.
struct Api {
  explicit Api(uint16_t zone = 2);
  ~Api();
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;
};

}  // namespace area_testing
