// A TCP relay on loopback between clients and one server port on
// 127.0.0.1: a test points a client at the relay's port instead of the
// server's. It relays any number of connections, one after another or at
// once, and passes TLS through untouched. On the way it can keep every
// byte on file (see recording_relay.h) and hold each direction back by a
// set time, so that a server on this machine answers as one far away does:
// a chunk that arrives at time t goes on at t + delay, in order, however
// many are on their way, and a close goes on after the bytes before it.
// Bandwidth is not limited. Failures to set it up throw std::runtime_error.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace testing_support {

struct RelaySettings {
  // How long each direction holds what it receives; zero passes each
  // chunk on as soon as it is read.
  std::chrono::microseconds one_way_delay{0};
  // Where every byte is kept when not empty (the folder must exist):
  // "to-server" gets what the clients sent and "to-client" what the server
  // sent back, each in the order it arrived, appended over all
  // connections. A chunk is on file before it is passed on.
  std::string record_dir{};
};

struct RelayState;

struct Relay {
  // Listens on a free port of 127.0.0.1 at once.
  explicit Relay(uint16_t server_port, RelaySettings settings = {});
  ~Relay();  // cuts connections still open, and drops what they still hold
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  uint16_t port = 0;  // where clients connect
  std::unique_ptr<RelayState> state;
};

}  // namespace testing_support
