#include "nntp/transport.h"

#include <poll.h>

#include <cerrno>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

short poll_events(Readiness readiness) { return readiness == Readiness::kReadable ? POLLIN : POLLOUT; }

// Milliseconds left until `deadline`, never below 0.
int milliseconds_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

int transport_wait(NewsConnection& connection, Readiness readiness) {
  // Bytes the transport holds are not on the socket any more: a poll
  // would wait for what has already arrived.
  if (readiness == Readiness::kReadable && connection.transport->pending(connection) > 0) return 0;
  const bool limited = connection.wait_limit_ms >= 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(connection.wait_limit_ms);
  pollfd entry{connection.fd, poll_events(readiness), 0};
  for (;;) {
    int ready = poll(&entry, 1, limited ? milliseconds_left(deadline) : -1);
    if (ready > 0) return 0;
    if (ready == 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    if (errno != EINTR) return -1;
  }
}
