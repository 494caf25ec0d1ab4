/*
 * Records a relay's traffic under two fixed file names and reads them back on request; members
 * initialise in declaration order, so the port is copied from a relay already listening.
 */
#include "support/recording_relay.h"

#include "support/test_support.h"

namespace testing_support {

RecordingRelay::RecordingRelay(uint16_t server_port, const std::string& record_dir)
    : to_server_file(record_dir + "/to-server"),
      to_client_file(record_dir + "/to-client"),
      relay(server_port, RelaySettings{.record_dir = record_dir}),
      port(relay.port) {}

std::string RecordingRelay::to_server() const { return read_file(to_server_file); }

std::string RecordingRelay::to_client() const { return read_file(to_client_file); }

}  // namespace testing_support
