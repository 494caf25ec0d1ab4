// Helpers of the area tests, and of every test that reads an area: reading
// a whole area back through the calls, and checking a Squish base the way
// the strictest other readers do.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "msgapi/msgapi.h"

namespace area_testing {

// A message as the library holds it: every byte of its control information
// and text, final zero bytes included.
struct StoredMessage {
  uint32_t number = 0;
  XMSG header = {};
  std::string ctrl;
  std::string text;
  uint32_t uid = 0;  // UMSGID (Squish) or file number (*.MSG)
};

bool operator==(const StoredMessage& a, const StoredMessage& b);

// Message `number`, opened with `mode`; none when it does not open.
std::optional<StoredMessage> read_message(HAREA area, uint32_t number, uint16_t mode = MOPEN_RW);

// Every message from 0 to the highest number (plus a few beyond) that
// opens; what does not open is passed over, as the outbound scan does.
std::vector<StoredMessage> read_area(HAREA area);

// Opens the area read-write without creating it, reads it and closes it.
// False when it does not open.
bool read_area_at(const std::string& path, uint16_t type, std::vector<StoredMessage>* out);

// The same with the library opened around it (with `zone` as its default
// zone), for tests that do not hold it open; none when the area does not
// open.
std::vector<StoredMessage> read_area_with_api(const std::string& path, uint16_t type, uint16_t zone = 2);

// The messages with the final zero bytes of their text and control
// information taken off, to compare them with the texts meant.
std::vector<StoredMessage> without_final_zeros(std::vector<StoredMessage> messages);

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
