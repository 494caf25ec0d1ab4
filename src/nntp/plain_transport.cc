// The plain transport: the bytes go over the TCP socket as they are.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "nntp/socket.h"
#include "nntp/transport.h"

namespace {

ssize_t plain_receive(NewsConnection& connection, char* into, size_t size, Acknowledge acknowledge) {
  ssize_t received;
  do {
    if (acknowledge == Acknowledge::kAtOnce) socket_set_tcp_option(connection.fd, TCP_QUICKACK);
    received = recv(connection.fd, into, size, 0);
  } while (received < 0 && errno == EINTR);
  return received;
}

int plain_send(NewsConnection& connection, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t sent = send(connection.fd, bytes, length, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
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
