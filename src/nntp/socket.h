// TCP line transport: sends bytes and CR LF lines, and reads the server's
// lines through the one receive buffer of the program.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kReceiveBufferSize = 4096;
inline constexpr size_t kFormattedSendSize = 2048;

struct ReceiveBuffer {
  char storage[kReceiveBufferSize];
  size_t read_position = 0;  // next byte not yet handed out
  size_t unread = 0;         // bytes received and not yet handed out
};

extern ReceiveBuffer receive_buffer;

// A connected stream socket, or a negative value. `host` is a dotted
// address (used without a lookup) or a name.
int socket_connect(const char* host, uint16_t port);

// 0 when every byte went out, -1 when a send failed.
int socket_send(int socket, const char* bytes, size_t length);
int socket_send_line(int socket, const char* text);  // the text, then CR LF
int socket_printf(int socket, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The next line, or the next piece of a longer line, NUL-terminated and
// without its line end, in `buffer` of `size` bytes (at least 2). 0 on
// success, -1 when the receive failed or the connection ended.
int socket_read_line(int socket, char* buffer, size_t size);
