// Waiting for the news server, shared by every transport: no single wait
// outlasts the connection's time-out.
#include "nntp/transport.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "settings/report.h"

namespace {

short poll_events(Readiness readiness) { return readiness == Readiness::kReadable ? POLLIN : POLLOUT; }

}  // namespace

int transport_poll(int fd, short events, int32_t timeout_seconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd entry{fd, events, 0};
    int ready = poll(&entry, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (ready > 0) return 1;
    if (ready == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

int transport_wait(NewsConnection& connection, Readiness readiness) {
  // Bytes the transport holds are not on the socket any more: a poll
  // would wait for what has already arrived.
  if (readiness == Readiness::kReadable && connection.transport->pending(connection) > 0) return 0;
  int ready = transport_poll(connection.fd, poll_events(readiness), connection.timeout_seconds);
  if (ready > 0) return 0;
  if (ready < 0) return -1;
  transport_report_timeout(connection.timeout_seconds, connection.host, connection.awaiting);
  // Whatever the server sends later could not be told from the answer to a
  // later command: the connection ends here for good.
  connection.given_up = true;
  shutdown(connection.fd, SHUT_RDWR);
  return static_cast<int>(kTimedOut);
}

void transport_report_timeout(int32_t timeout_seconds, const std::string& host,
                              const std::string& what) {
  report_error("Timed out after " + std::to_string(timeout_seconds) + " s waiting for " + host +
               " to " + what + ".");
}
