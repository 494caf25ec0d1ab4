#include "nntp/socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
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

void set_nonblocking(int fd, bool on) {
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

// Waits for a connect under way; 0 once it is made, else -1 with errno
// telling why (ETIMEDOUT when the time ran out).
int finish_connect(int fd, int32_t timeout_seconds) {
  int ready = transport_poll(fd, POLLOUT, timeout_seconds);
  if (ready <= 0) {
    if (ready == 0) errno = ETIMEDOUT;
    return -1;
  }
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return -1;
  errno = error;
  return error == 0 ? 0 : -1;
}

// A connected socket for one address, or -1 with errno telling why. The
// connect runs without blocking, so that the time-out bounds it.
int connect_address(const sockaddr* address, socklen_t length, int32_t timeout_seconds) {
  int fd = ::socket(address->sa_family, SOCK_STREAM, 0);
  if (fd < 0) return fd;
  set_nonblocking(fd, true);
  int result = ::connect(fd, address, length);
  if (result != 0 && (errno == EINPROGRESS || errno == EINTR))
    result = finish_connect(fd, timeout_seconds);
  if (result != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  set_nonblocking(fd, false);
  socket_set_tcp_option(fd, TCP_NODELAY);
  return fd;
}

int connect_dotted_ipv4(const in_addr& ip, uint16_t port, int32_t timeout_seconds) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr = ip;
  return connect_address(reinterpret_cast<const sockaddr*>(&address), sizeof address,
                         timeout_seconds);
}

int connect_resolved(const char* host, uint16_t port, int32_t timeout_seconds) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (getaddrinfo(host, service.c_str(), &hints, &found) != 0) {
    errno = EHOSTUNREACH;  // whatever errno held before must not read as a time-out
    return -1;
  }
  int fd = -1;
  bool timed_out = false;
  for (addrinfo* each = found; each != nullptr && fd < 0; each = each->ai_next) {
    fd = connect_address(each->ai_addr, each->ai_addrlen, timeout_seconds);
    if (fd < 0 && errno == ETIMEDOUT) timed_out = true;
  }
  freeaddrinfo(found);
  if (fd >= 0) return fd;
  errno = timed_out ? ETIMEDOUT : ECONNREFUSED;
  return -1;
}

void empty_receive_buffer(ReceiveBuffer& buffer) {
  buffer.read_position = 0;
  buffer.unread = 0;
  buffer.within_line = false;
}

// Refills the receive buffer from its start. 0, or -1 with the buffer empty.
int receive_more(NewsConnection& connection, Acknowledge acknowledge) {
  ReceiveBuffer& buffer = connection.received;
  ssize_t received =
      connection.transport->receive(connection, buffer.storage, kReceiveBufferSize, acknowledge);
  if (received <= 0) {
    // A time-out has been reported where it happened.
    if (received < 0 && received != kTimedOut)
      report_error(std::string("Error on socket recv: ") + std::strerror(errno));
    empty_receive_buffer(buffer);
    return -1;
  }
  buffer.read_position = 0;
  buffer.unread = static_cast<size_t>(received);
  return 0;
}

// Takes a line end that directly follows a piece cut at the buffer's size,
// so that a line that just fills the buffer comes back whole. The number of
// trailing bytes of the piece that belong to the line end; `ended` tells
// whether a line end was taken.
size_t absorb_line_end_after_piece(ReceiveBuffer& buffer, const char* piece, size_t copied,
                                   bool* ended) {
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
  *ended = absorbed > 0;
  return piece_part;
}

// Hands out the `copied` bytes in `buffer`: the text ends before its line
// end (LF, or CR LF) and is NUL-terminated; where it stands in its line
// goes with it.
LineRead hand_out(ReceiveBuffer& received, char* buffer, size_t copied, bool reached_lf) {
  LineRead piece;
  piece.received = true;
  piece.begins_line = !received.within_line;
  size_t end = copied;
  if (reached_lf) {
    --end;
    if (end > 0 && buffer[end - 1] == '\r') --end;
    piece.ends_line = true;
  } else {
    end -= absorb_line_end_after_piece(received, buffer, copied, &piece.ends_line);
  }
  buffer[end] = '\0';
  piece.length = end;
  received.within_line = !piece.ends_line;
  return piece;
}

LineRead read_piece(NewsConnection& connection, char* buffer, size_t size,
                    Acknowledge acknowledge) {
  // Without room for one character no line could ever be handed out.
  if (size < 2 || connection.given_up) {
    if (size >= 1) buffer[0] = '\0';
    return LineRead{};
  }
  ReceiveBuffer& received = connection.received;
  size_t copied = 0;
  for (;;) {
    const char* start = received.storage + received.read_position;
    const void* lf = std::memchr(start, '\n', received.unread);
    size_t take = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) + 1
                     : received.unread;
    size_t room = size - 1 - copied;
    // Bytes that just fit without a line end wait for the next receive:
    // only more bytes tell whether the line goes on.
    bool full = take > room;
    if (full) take = room;
    std::memcpy(buffer + copied, start, take);
    copied += take;
    received.read_position += take;
    received.unread -= take;
    if (full || lf != nullptr) return hand_out(received, buffer, copied, !full);
    if (receive_more(connection, acknowledge) != 0) {
      buffer[0] = '\0';
      return LineRead{};
    }
  }
}

// Reads and drops the rest of a line whose first piece was handed out.
int drop_rest_of_line(NewsConnection& connection, Acknowledge acknowledge) {
  char rest[4096];
  uint64_t dropped = 0;
  for (;;) {
    LineRead piece = read_piece(connection, rest, sizeof rest, acknowledge);
    if (!piece.received) return -1;
    if (piece.ends_line) return 0;
    dropped += piece.length;
    if (dropped > kLongestReplyLine) {
      report_error("Gave up the connection to " + connection.host + ": a reply line of more than " +
                   std::to_string(kLongestReplyLine) + " bytes.");
      socket_give_up(connection);
      return -1;
    }
  }
}

}  // namespace

int socket_connect(const char* host, uint16_t port, int32_t timeout_seconds) {
  in_addr ip{};
  if (inet_pton(AF_INET, host, &ip) == 1) return connect_dotted_ipv4(ip, port, timeout_seconds);
  return connect_resolved(host, port, timeout_seconds);
}

void socket_set_tcp_option(int socket, int option) {
  int on = 1;
  // Fails harmlessly on a socket that is not TCP (a socketpair in tests).
  setsockopt(socket, IPPROTO_TCP, option, &on, sizeof on);
}

int socket_send(NewsConnection& connection, const char* bytes, size_t length) {
  if (connection.given_up) return -1;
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

LineRead socket_read_line(NewsConnection& connection, char* buffer, size_t size,
                          Acknowledge acknowledge) {
  return read_piece(connection, buffer, size, acknowledge);
}

int socket_read_reply(NewsConnection& connection, char* buffer, size_t size,
                      Acknowledge acknowledge) {
  LineRead first = read_piece(connection, buffer, size, acknowledge);
  if (!first.received) return -1;
  if (!first.ends_line && drop_rest_of_line(connection, acknowledge) != 0) {
    buffer[0] = '\0';
    return -1;
  }
  console_trace_reply(buffer);
  return 0;
}

bool socket_answer_waiting(NewsConnection& connection) {
  if (connection.given_up || connection.fd < 0) return false;
  if (connection.received.unread > 0 || connection.transport->pending(connection) > 0) return true;
  return transport_poll(connection.fd, POLLIN, 0) != 0;
}

void socket_give_up(NewsConnection& connection) {
  connection.given_up = true;
  empty_receive_buffer(connection.received);
  // The server learns at once that nothing more is read or sent.
  if (connection.fd >= 0) shutdown(connection.fd, SHUT_RDWR);
}

void socket_close(NewsConnection& connection) {
  if (connection.fd < 0) return;
  connection.transport->close(connection);
  connection.fd = -1;
  connection.session = nullptr;
  empty_receive_buffer(connection.received);
}
