// The line transport of the news client: the TCP connect, and sends, CR LF
// lines and the server's lines over a NewsConnection, whatever transport
// carries it (transport.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "nntp/transport.h"

inline constexpr size_t kFormattedSendSize = 2048;

// A reply line is one line however long it is; past this many bytes its
// server is taken to be broken and the connection is given up.
inline constexpr uint64_t kLongestReplyLine = 65536;

// A connected stream socket, or a negative value. `host` is a dotted IPv4
// address (used without a lookup), an IPv6 address, or a name that is
// resolved to IPv4 and IPv6 addresses, tried in turn. Each address has
// `timeout_seconds` to accept the connection; when one of them let that
// pass, errno is ETIMEDOUT after the failure. The connection sends small
// segments at once (no Nagle delay): every command waits for a reply.
int socket_connect(const char* host, uint16_t port, int32_t timeout_seconds);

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

// What one line read handed out: a whole line, or one piece of a line too
// long for the caller's buffer. Only a whole line can be an end mark, a
// dot-stuffed line or an empty line; the pieces of a longer line are its
// text, whatever they hold.
struct LineRead {
  bool received = false;     // false: the receive failed or the connection ended
  size_t length = 0;         // bytes before the terminating NUL; NUL bytes of the line count too
  bool begins_line = false;  // the piece is a line's start: the piece before it ended its line
  bool ends_line = false;    // the piece reaches its line's end: the line's LF has come
};

// The end mark of a multi-line reply: a whole line of one dot. A piece of a
// longer line that happens to be "." is that line's text.
inline bool socket_is_end_mark(const char* line, const LineRead& piece) {
  return piece.begins_line && piece.ends_line && piece.length == 1 && line[0] == '.';
}

// The next line, or the next piece of a longer line, NUL-terminated and
// without its line end, in `buffer` of `size` bytes (at least 2). Not
// received when the receive failed ("Error on socket recv: " and the
// system's reason, through report_error), timed out (reported) or the
// connection ended; the partial line is dropped and the receive buffer is
// empty afterwards.
//
// A line of up to size - 1 characters comes back whole; a longer one comes
// back in pieces of size - 1 characters, one per call. A line end that
// follows a piece directly in the received bytes belongs to that piece, so
// a line of exactly size - 1 or size - 2 characters comes back whole. The
// last piece of a longer line may be empty: its line end alone.
//
// kAtOnce acknowledges what came at once, for multi-line replies, whose
// rest the server holds back ~40 ms for the acknowledgement. kWithNextCommand
// is for a reply that is one line and is answered by a further command of
// ours (POST's 340 and 240): that command carries the acknowledgement.
LineRead socket_read_line(NewsConnection& connection, char* buffer, size_t size,
                          Acknowledge acknowledge = Acknowledge::kAtOnce);

// A reply line: the first size - 1 characters of the next line in `buffer`,
// the rest of a longer line read and dropped, so that it cannot pass for
// the next reply. Every reply the client reads comes through here, and the
// dialogue shows it from -vvv on (console_trace_reply). 0, or -1 when the line could not be read, or ran past
// kLongestReplyLine (reported; the connection is given up then).
int socket_read_reply(NewsConnection& connection, char* buffer, size_t size,
                      Acknowledge acknowledge = Acknowledge::kAtOnce);

// True when a read would not wait for the server: bytes of a reply are in
// the receive buffer or the transport's, or on the socket, or the socket has
// an error or hang-up to tell. A connection given up or closed has nothing
// waiting.
bool socket_answer_waiting(NewsConnection& connection);

// Gives the connection up when client and server can no longer agree on
// where a reply begins: from now on every read and send on it fails at once
// and quietly, as on a lost connection. It still has to be closed.
void socket_give_up(NewsConnection& connection);

// Ends the connection through its transport; nothing is sent first. Once
// closed, a connection is closed again without effect.
void socket_close(NewsConnection& connection);
