// The line transport of the news client: the TCP connect, and sends, CR LF
// lines and the server's lines over a NewsConnection, whatever transport
// carries it (transport.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "nntp/transport.h"

inline constexpr size_t kFormattedSendSize = 2048;

// A connected stream socket, or a negative value. `host` is a dotted IPv4
// address (used without a lookup), an IPv6 address, or a name that is
// resolved to IPv4 and IPv6 addresses, tried in turn. The connection sends
// small segments at once (no Nagle delay): every command waits for a reply.
int socket_connect(const char* host, uint16_t port);

// Turns on the TCP option (TCP_NODELAY, TCP_QUICKACK); harmless on a socket
// that is not TCP.
void socket_set_tcp_option(int socket, int option);

// 0 when every byte went out, -1 when a send failed. A send on a connection
// the server has closed fails like any other; it never raises SIGPIPE.
int socket_send(NewsConnection& connection, const char* bytes, size_t length);

// Commands: the two sends below carry the client's commands, and the
// dialogue shows each from -vv on (console_trace_command).
int socket_send_line(NewsConnection& connection, const char* text);  // the text, then CR LF

// Formats into a buffer of kFormattedSendSize bytes and sends the text. A
// text longer than kFormattedSendSize - 1 characters is refused whole:
// nothing is sent and the result is -1 (errno EMSGSIZE). A cut command
// would lack its line end and leave client and server waiting on each other.
int socket_printf(NewsConnection& connection, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The next line, or the next piece of a longer line, NUL-terminated and
// without its line end, in `buffer` of `size` bytes (at least 2). 0 on
// success, -1 when the receive failed ("Error on socket recv: " and the
// system's reason, through report_error) or the connection ended; the partial line is dropped and the
// receive buffer is empty afterwards.
//
// A line of up to size - 1 characters comes back whole; a longer one comes
// back in pieces of size - 1 characters, one per call. A line end that
// follows a piece directly in the received bytes belongs to that piece, so
// a line of exactly size - 1 or size - 2 characters is not followed by an
// empty line of its own.
//
// `length`, when given, gets the number of characters before the
// terminating NUL (0 on a failure), so that a NUL the server sent inside a
// line does not cut it short.
int socket_read_line(NewsConnection& connection, char* buffer, size_t size,
                     size_t* length = nullptr);

// socket_read_line for a reply that is one line and is answered by a further
// command of ours (POST's 340 and 240): its bytes are acknowledged with that
// command, not by a packet of their own. Not for the first line of a
// multi-line reply, whose rest the server would hold back ~40 ms for the
// acknowledgement.
int socket_read_reply_line(NewsConnection& connection, char* buffer, size_t size);

// Ends the connection through its transport; nothing is sent first. Once
// closed, a connection is closed again without effect.
void socket_close(NewsConnection& connection);
