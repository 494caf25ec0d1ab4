// TCP line transport: sends bytes and CR LF lines, and reads the server's
// lines through the one receive buffer of the program.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kReceiveBufferSize = 4096;
inline constexpr size_t kFormattedSendSize = 2048;

// Every receive fills the storage from its start; what a receive brings
// behind a line stays here for the next read, whichever connection that is.
struct ReceiveBuffer {
  char storage[kReceiveBufferSize];
  size_t read_position = 0;  // next byte not yet handed out
  size_t unread = 0;         // bytes received and not yet handed out
};

extern ReceiveBuffer receive_buffer;

// A connected stream socket, or a negative value. `host` is a dotted IPv4
// address (used without a lookup), an IPv6 address, or a name that is
// resolved to IPv4 and IPv6 addresses, tried in turn. The connection sends
// small segments at once (no Nagle delay): every command waits for a reply.
int socket_connect(const char* host, uint16_t port);

// 0 when every byte went out, -1 when a send failed. A send on a connection
// the server has closed fails like any other; it never raises SIGPIPE.
int socket_send(int socket, const char* bytes, size_t length);
int socket_send_line(int socket, const char* text);  // the text, then CR LF

// Formats into a buffer of kFormattedSendSize bytes and sends the text. A
// text longer than kFormattedSendSize - 1 characters is refused whole:
// nothing is sent and the result is -1 (errno EMSGSIZE). A cut command
// would lack its line end and leave client and server waiting on each other.
int socket_printf(int socket, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The next line, or the next piece of a longer line, NUL-terminated and
// without its line end, in `buffer` of `size` bytes (at least 2). 0 on
// success, -1 when the receive failed ("Error on socket recv" through
// perror) or the connection ended; the partial line is dropped and the
// receive buffer is empty afterwards.
//
// A line of up to size - 1 characters comes back whole; a longer one comes
// back in pieces of size - 1 characters, one per call. A line end that
// follows a piece directly in the received bytes belongs to that piece, so
// a line of exactly size - 1 or size - 2 characters is not followed by an
// empty line of its own.
int socket_read_line(int socket, char* buffer, size_t size);

// socket_read_line for a reply that is one line and is answered by a further
// command of ours (POST's 340 and 240): its bytes are acknowledged with that
// command, not by a packet of their own. Not for the first line of a
// multi-line reply, whose rest the server would hold back ~40 ms for the
// acknowledgement.
int socket_read_reply_line(int socket, char* buffer, size_t size);
