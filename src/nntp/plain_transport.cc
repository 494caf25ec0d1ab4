// The plain transport: the bytes go over the TCP socket as they are.
// Receives and sends never block: when the socket is not ready they wait
// in transport_wait, which bounds the wait.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "nntp/socket.h"
#include "nntp/transport.h"

namespace {

bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK; }

// The bytes are taken first and waited for only when none are there: a
// pipelined reply is mostly waiting already, and costs no wait then.
ssize_t plain_receive(NewsConnection& connection, char* into, size_t size, Acknowledge acknowledge) {
  for (;;) {
    if (acknowledge == Acknowledge::kAtOnce) socket_set_tcp_option(connection.fd, TCP_QUICKACK);
    ssize_t received = recv(connection.fd, into, size, MSG_DONTWAIT);
    if (received >= 0) return received;
    if (errno == EINTR) continue;
    if (!would_block()) return -1;
    if (int waited = transport_wait(connection, Readiness::kReadable); waited != 0) return waited;
  }
}

int plain_send(NewsConnection& connection, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t sent = send(connection.fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && would_block()) {
      if (transport_wait(connection, Readiness::kWritable) != 0) return -1;
      continue;
    }
    if (sent <= 0) return -1;
    bytes += sent;
    length -= static_cast<size_t>(sent);
  }
  return 0;
}

void plain_close(NewsConnection& connection) { close(connection.fd); }

size_t plain_pending(const NewsConnection&) { return 0; }

constexpr Transport kPlainTransport = {plain_receive, plain_send, plain_close, plain_pending};

}  // namespace

std::unique_ptr<NewsConnection> plain_connection(int fd) {
  auto connection = std::make_unique<NewsConnection>();
  connection->fd = fd;
  connection->transport = &kPlainTransport;
  return connection;
}
