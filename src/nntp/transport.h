// The seam under the news client: how bytes reach and leave one connection
// to the news server. Line reading, sending and the pipelined ARTICLE path
// work on a NewsConnection and never look at what carries its bytes; each
// kind of transport is one table of operations in a file of its own (a
// plain TCP socket in plain_transport.cc, TLS over it in tls_transport.cc).
// Every transport waits for the server through transport_wait, so that no
// wait outlasts the time-out.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

#include "settings/run_options.h"

// Several articles of a few KB, which a window of requests brings back to
// back, in one receive.
inline constexpr size_t kReceiveBufferSize = 8192;

// Every receive fills the storage from its start; what a receive brings
// behind a line stays here for the next read on the same connection.
struct ReceiveBuffer {
  char storage[kReceiveBufferSize];
  size_t read_position = 0;  // next byte not yet handed out
  size_t unread = 0;         // bytes received and not yet handed out
  bool within_line = false;  // the last piece handed out did not reach its line's end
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

// What a receive gives when the server let the time-out pass first; the
// time-out has been reported then.
inline constexpr ssize_t kTimedOut = -2;

struct Transport {
  // Receives up to `size` bytes into `into`: how many came, 0 when the server
  // has closed the connection, -1 when the receive failed (errno tells why),
  // kTimedOut when nothing came within the time-out. An interrupted receive
  // is tried again.
  ssize_t (*receive)(NewsConnection& connection, char* into, size_t size, Acknowledge acknowledge);
  // Sends every byte: 0, or -1 when a send failed or the server took nothing
  // more within the time-out. A send on a connection the server has closed
  // fails like any other; it never raises SIGPIPE.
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
  std::shared_ptr<const LoginSession> login;  // answers a 480 (nntp_login.h); none without a login
  ReceiveBuffer received;
  // Client and server no longer agree where a reply begins: every read and
  // send fails at once, as on a lost connection.
  bool given_up = false;
  // The longest single wait for the server (the "timeout" key): the TLS
  // handshake, every receive and every send.
  int32_t timeout_seconds = kDefaultTimeoutSeconds;
  // For the time-out message: the server as "host:port", and what it is to
  // do next, as the end of "waiting for HOST to ..." ("answer ARTICLE 5").
  std::string host = "the news server";
  std::string awaiting = "answer";

  NewsConnection() = default;
  NewsConnection(const NewsConnection&) = delete;
  NewsConnection& operator=(const NewsConnection&) = delete;
};

// A connection that carries the bytes as they are over the connected socket
// `fd`, which it takes over.
std::unique_ptr<NewsConnection> plain_connection(int fd);

// Waits until the socket is ready for `events` (POLLIN, POLLOUT), at most
// `timeout_seconds`: 1 when it is (or has an error or hang-up to tell), 0
// when the time passed, -1 when the wait itself failed.
int transport_poll(int fd, short events, int32_t timeout_seconds);

enum class Readiness { kReadable, kWritable };

// The one wait for the server, for every transport, called before a
// receive or send would block: returns at once when the transport holds
// bytes for the next receive, else polls the socket for at most the
// connection's timeout_seconds. 0 when the connection is ready (a hang-up
// or an error on the socket counts as ready: the receive or send that
// follows reports it); -1 when poll failed (errno tells why); kTimedOut
// when the time-out passed. A time-out is reported on standard error with
// the host and what it was awaited for, and the connection is given up:
// from then on it fails at once like a lost one.
int transport_wait(NewsConnection& connection, Readiness readiness);

// "Timed out after N s waiting for HOST to WHAT." on standard error.
void transport_report_timeout(int32_t timeout_seconds, const std::string& host,
                              const std::string& what);
