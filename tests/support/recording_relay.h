// A relay (see relay.h) that keeps every byte passing through it: a test
// points a client at the relay's port instead of the server's, and
// afterwards searches what really went over the wire each way (that a
// password never crossed it in the clear, for one). Failures to set it up
// throw std::runtime_error.
#pragma once

#include <cstdint>
#include <string>

#include "support/relay.h"

namespace testing_support {

struct RecordingRelay {
  // Listens on a free port of 127.0.0.1 at once; `record_dir` must exist.
  RecordingRelay(uint16_t server_port, const std::string& record_dir);

  // Every byte the clients sent and every byte the server sent back, each
  // in the order it arrived, appended over all connections. A chunk is on
  // file before it is passed on, so whatever one end received is there.
  std::string to_server_file;  // record_dir + "/to-server"
  std::string to_client_file;  // record_dir + "/to-client"

  std::string to_server() const;  // the file's bytes so far
  std::string to_client() const;

  Relay relay;  // cuts connections still open when it goes
  uint16_t port = 0;  // where clients connect
};

}  // namespace testing_support
