#include "nntp/socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "settings/console.h"
#include "settings/report.h"

namespace {

// A connected socket for one address, or -1.
int connect_address(const sockaddr* address, socklen_t length) {
  int fd = ::socket(address->sa_family, SOCK_STREAM, 0);
  if (fd < 0) return fd;
  int result;
  do {
    result = ::connect(fd, address, length);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    close(fd);
    return -1;
  }
  socket_set_tcp_option(fd, TCP_NODELAY);
  return fd;
}

int connect_dotted_ipv4(const in_addr& ip, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr = ip;
  return connect_address(reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

int connect_resolved(const char* host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (getaddrinfo(host, service.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* each = found; each != nullptr && fd < 0; each = each->ai_next)
    fd = connect_address(each->ai_addr, each->ai_addrlen);
  freeaddrinfo(found);
  return fd < 0 ? -1 : fd;
}

void empty_receive_buffer(ReceiveBuffer& buffer) {
  buffer.read_position = 0;
  buffer.unread = 0;
}

// Refills the receive buffer from its start. 0, or -1 with the buffer empty.
int receive_more(NewsConnection& connection, Acknowledge acknowledge) {
  ReceiveBuffer& buffer = connection.received;
  ssize_t received =
      connection.transport->receive(connection, buffer.storage, kReceiveBufferSize, acknowledge);
  if (received <= 0) {
    if (received < 0) report_error(std::string("Error on socket recv: ") + std::strerror(errno));
    empty_receive_buffer(buffer);
    return -1;
  }
  buffer.read_position = 0;
  buffer.unread = static_cast<size_t>(received);
  return 0;
}

// Takes a line end that directly follows a piece cut at the buffer's size,
// so that a line that just fills the buffer leaves no empty line behind.
// The number of trailing bytes of the piece that belong to the line end.
size_t absorb_line_end_after_piece(ReceiveBuffer& buffer, const char* piece, size_t copied) {
  const char* next = buffer.storage + buffer.read_position;
  size_t unread = buffer.unread;
  size_t absorbed = 0;
  size_t piece_part = 0;
  if (unread >= 1 && next[0] == '\n') {
    absorbed = 1;
    if (copied > 0 && piece[copied - 1] == '\r') piece_part = 1;
  } else if (unread >= 2 && next[0] == '\r' && next[1] == '\n') {
    absorbed = 2;
  }
  buffer.read_position += absorbed;
  buffer.unread -= absorbed;
  return piece_part;
}

// Ends the text before its line end (LF, or CR LF) and NUL-terminates it.
// The length of the text.
size_t finish_line(ReceiveBuffer& received, char* buffer, size_t copied) {
  size_t end = copied;
  if (end > 0 && buffer[end - 1] == '\n') {
    --end;
    if (end > 0 && buffer[end - 1] == '\r') --end;
  } else {
    end -= absorb_line_end_after_piece(received, buffer, copied);
  }
  buffer[end] = '\0';
  return end;
}

int read_line(NewsConnection& connection, char* buffer, size_t size, Acknowledge acknowledge,
              size_t* length) {
  if (length != nullptr) *length = 0;
  // Without room for one character no line could ever be handed out.
  if (size < 2) {
    if (size == 1) buffer[0] = '\0';
    return -1;
  }
  ReceiveBuffer& received = connection.received;
  size_t copied = 0;
  for (;;) {
    const char* start = received.storage + received.read_position;
    const void* lf = std::memchr(start, '\n', received.unread);
    size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) + 1
                     : received.unread;
    bool complete = lf != nullptr;
    size_t room = size - 1 - copied;
    // Bytes that just fit without a line end wait for the next receive:
    // only more bytes tell whether the line goes on.
    if (take > room) {
      take = room;
      complete = true;
    }
    std::memcpy(buffer + copied, start, take);
    copied += take;
    received.read_position += take;
    received.unread -= take;
    if (complete) {
      size_t end = finish_line(received, buffer, copied);
      if (length != nullptr) *length = end;
      return 0;
    }
    if (receive_more(connection, acknowledge) != 0) {
      buffer[0] = '\0';
      return -1;
    }
  }
}

}  // namespace

int socket_connect(const char* host, uint16_t port) {
  in_addr ip{};
  if (inet_pton(AF_INET, host, &ip) == 1) return connect_dotted_ipv4(ip, port);
  return connect_resolved(host, port);
}

void socket_set_tcp_option(int socket, int option) {
  int on = 1;
  // Fails harmlessly on a socket that is not TCP (a socketpair in tests).
  setsockopt(socket, IPPROTO_TCP, option, &on, sizeof on);
}

int socket_send(NewsConnection& connection, const char* bytes, size_t length) {
  return connection.transport->send(connection, bytes, length);
}

int socket_send_line(NewsConnection& connection, const char* text) {
  // One send: the text and its line end in separate segments would wake the
  // server twice and cost a packet each way for every command.
  std::string line(text);
  line.append("\r\n");
  console_trace_command(line);
  return socket_send(connection, line.data(), line.size());
}

int socket_printf(NewsConnection& connection, const char* format, ...) {
  char text[kFormattedSendSize];
  va_list arguments;
  va_start(arguments, format);
  int length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  if (length < 0) return -1;
  if (static_cast<size_t>(length) >= sizeof text) {
    errno = EMSGSIZE;
    return -1;
  }
  console_trace_command(std::string_view(text, static_cast<size_t>(length)));
  return socket_send(connection, text, static_cast<size_t>(length));
}

int socket_read_line(NewsConnection& connection, char* buffer, size_t size, size_t* length) {
  return read_line(connection, buffer, size, Acknowledge::kAtOnce, length);
}

int socket_read_reply_line(NewsConnection& connection, char* buffer, size_t size) {
  return read_line(connection, buffer, size, Acknowledge::kWithNextCommand, nullptr);
}

void socket_close(NewsConnection& connection) {
  if (connection.fd < 0) return;
  connection.transport->close(connection);
  connection.fd = -1;
  connection.session = nullptr;
  empty_receive_buffer(connection.received);
}
