// The seam under the news client: how bytes reach and leave one connection
// to the news server. Line reading, sending and the pipelined ARTICLE path
// work on a NewsConnection and never look at what carries its bytes; each
// kind of transport is one table of operations in a file of its own (a
// plain TCP socket in plain_transport.cc, TLS over it in tls_transport.cc).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>

inline constexpr size_t kReceiveBufferSize = 4096;

// Every receive fills the storage from its start; what a receive brings
// behind a line stays here for the next read on the same connection.
struct ReceiveBuffer {
  char storage[kReceiveBufferSize];
  size_t read_position = 0;  // next byte not yet handed out
  size_t unread = 0;         // bytes received and not yet handed out
};

// How the bytes a receive brings are to be acknowledged.
enum class Acknowledge {
  // The server holds back the last small segment of a multi-line reply until
  // the previous one is acknowledged; acknowledging at once saves ~40 ms a reply.
  kAtOnce,
  // A single-line reply is all the server sends before our next command,
  // which carries the acknowledgement: a packet of its own would only cost.
  kWithNextCommand,
};

struct NewsConnection;
struct LoginSession;

struct Transport {
  // Receives up to `size` bytes into `into`: how many came, 0 when the server
  // has closed the connection, -1 when the receive failed (errno tells why).
  // An interrupted receive is tried again.
  ssize_t (*receive)(NewsConnection& connection, char* into, size_t size, Acknowledge acknowledge);
  // Sends every byte: 0, or -1 when a send failed. A send on a connection
  // the server has closed fails like any other; it never raises SIGPIPE.
  int (*send)(NewsConnection& connection, const char* bytes, size_t length);
  // Ends the connection and releases what the transport holds for it.
  void (*close)(NewsConnection& connection);
  // Bytes the transport already holds for the next receive, which hands them
  // out without waiting for the socket (TLS decrypts whole records and keeps
  // the part a receive did not take); 0 for the plain socket.
  size_t (*pending)(const NewsConnection& connection);
};

struct NewsConnection {
  int fd = -1;                          // the TCP socket under the transport; -1 once closed
  const Transport* transport = nullptr;
  void* session = nullptr;              // the transport's own state, when it keeps any
  int wait_limit_ms = -1;               // the longest single wait for the server; -1: none
  std::shared_ptr<const LoginSession> login;  // answers a 480 (nntp_login.h); none without a login
  ReceiveBuffer received;

  NewsConnection() = default;
  NewsConnection(const NewsConnection&) = delete;
  NewsConnection& operator=(const NewsConnection&) = delete;
};

// A connection that carries the bytes as they are over the connected socket
// `fd`, which it takes over.
std::unique_ptr<NewsConnection> plain_connection(int fd);

enum class Readiness { kReadable, kWritable };

// The one wait for the server, for every transport: returns at once when
// the transport holds bytes for the next receive, else polls the socket for
// at most wait_limit_ms. 0 when the connection is ready; -1 when the wait
// ran out (errno ETIMEDOUT) or poll failed (errno tells why). A hang-up or
// an error on the socket counts as ready: the receive or send that follows
// reports it.
int transport_wait(NewsConnection& connection, Readiness readiness);
