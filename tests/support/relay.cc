#include "support/relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes read from one end, and when they may go on to the other; empty
// bytes stand for the sender's close.
struct Chunk {
  Clock::time_point due;
  std::string bytes;
};

}  // namespace

// One direction of one connection.
struct Pipe {
  int from = -1;
  int to = -1;
  int record = -1;  // -1 when nothing is kept
  std::chrono::microseconds delay{0};
  std::mutex mutex;  // guards what follows
  std::condition_variable changed;
  std::deque<Chunk> held;  // read, not yet passed on, oldest first
  bool stopping = false;
};

struct RelayState {
  uint16_t server_port = 0;
  std::chrono::microseconds delay{0};
  int listen_fd = -1;
  int to_server_record = -1;
  int to_client_record = -1;
  std::thread acceptor;
  std::mutex mutex;  // guards what follows
  bool stopping = false;
  std::vector<int> sockets;  // both ends of every connection
  std::vector<std::unique_ptr<Pipe>> pipes;
  std::vector<std::thread> threads;
};

namespace {

[[noreturn]] void fail(const std::string& what) {
  int error = errno;
  throw std::runtime_error("relay: " + what + ": " + std::strerror(error));
}

sockaddr_in loopback_address(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Each chunk is passed on as it comes, or a small segment would wait for
// an acknowledgement (Nagle's algorithm against a delayed ACK).
void pass_segments_at_once(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int connect_to_server(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address = loopback_address(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool write_all(int fd, const char* bytes, size_t size, bool is_socket) {
  while (size > 0) {
    ssize_t n = is_socket ? send(fd, bytes, size, MSG_NOSIGNAL) : write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The next chunk from the pipe's sender, on file before anything else
// happens to it; 0 at its close or a failure.
size_t receive_chunk(Pipe& pipe, char* buffer, size_t size) {
  for (;;) {
    int on = 1;
    setsockopt(pipe.from, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    ssize_t n = recv(pipe.from, buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    if (pipe.record >= 0) write_all(pipe.record, buffer, static_cast<size_t>(n), false);
    return static_cast<size_t>(n);
  }
}

constexpr size_t kChunkSize = 65536;

// Without a delay one thread reads and passes on, so a chunk waits for
// nothing but its own two system calls. The close goes on as a half
// close, so the other direction runs to its own end.
void pass_at_once(Pipe& pipe) {
  std::vector<char> buffer(kChunkSize);
  size_t n;
  while ((n = receive_chunk(pipe, buffer.data(), buffer.size())) > 0)
    if (!write_all(pipe.to, buffer.data(), n, true)) break;
  shutdown(pipe.to, SHUT_WR);
}

// With a delay, reading goes on while earlier chunks wait, so that the
// time a chunk is held does not depend on what is in front of it.
void take_in(Pipe& pipe) {
  std::vector<char> buffer(kChunkSize);
  for (;;) {
    size_t n = receive_chunk(pipe, buffer.data(), buffer.size());
    Chunk chunk{Clock::now() + pipe.delay, std::string(buffer.data(), n)};
    std::lock_guard<std::mutex> lock(pipe.mutex);
    if (pipe.stopping) return;
    pipe.held.push_back(std::move(chunk));
    pipe.changed.notify_one();
    if (n == 0) return;
  }
}

// Everything that is due by now, in order, joined; `closed` tells whether
// the sender's close was among it. Waits until something is due, or the
// pipe stops (then returns nothing).
std::string take_due(Pipe& pipe, bool& closed) {
  std::unique_lock<std::mutex> lock(pipe.mutex);
  for (;;) {
    if (pipe.stopping) return {};
    if (pipe.held.empty()) {
      pipe.changed.wait(lock);
    } else if (Clock::now() < pipe.held.front().due) {
      pipe.changed.wait_until(lock, pipe.held.front().due);
    } else {
      break;
    }
  }
  std::string due;
  Clock::time_point now = Clock::now();
  while (!pipe.held.empty() && pipe.held.front().due <= now) {
    if (pipe.held.front().bytes.empty()) closed = true;
    due += pipe.held.front().bytes;
    pipe.held.pop_front();
  }
  return due;
}

// Passes the held chunks on at their time. When the receiver is gone the
// sender is no longer read either, as without a delay.
void pass_on_when_due(Pipe& pipe) {
  bool closed = false;
  while (!closed) {
    std::string due = take_due(pipe, closed);
    if (due.empty() && !closed) return;  // stopping
    if (!write_all(pipe.to, due.data(), due.size(), true)) {
      std::lock_guard<std::mutex> lock(pipe.mutex);
      pipe.stopping = true;
      shutdown(pipe.from, SHUT_RD);
      break;
    }
  }
  shutdown(pipe.to, SHUT_WR);
}

// Starts the threads of one direction; the caller holds the state's lock.
void start_pipe(RelayState& state, int from, int to, int record) {
  auto pipe = std::make_unique<Pipe>();
  pipe->from = from;
  pipe->to = to;
  pipe->record = record;
  pipe->delay = state.delay;
  if (state.delay.count() == 0) {
    state.threads.emplace_back(pass_at_once, std::ref(*pipe));
  } else {
    state.threads.emplace_back(take_in, std::ref(*pipe));
    state.threads.emplace_back(pass_on_when_due, std::ref(*pipe));
  }
  state.pipes.push_back(std::move(pipe));
}

void relay_connection(RelayState& state, int client) {
  int server = connect_to_server(state.server_port);
  if (server < 0) {
    close(client);
    return;
  }
  pass_segments_at_once(client);
  pass_segments_at_once(server);
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.stopping) {
    close(client);
    close(server);
    return;
  }
  state.sockets.insert(state.sockets.end(), {client, server});
  start_pipe(state, client, server, state.to_server_record);
  start_pipe(state, server, client, state.to_client_record);
}

// Runs until the listening socket is shut down.
void accept_connections(RelayState& state) {
  for (;;) {
    int client = accept4(state.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    relay_connection(state, client);
  }
}

int open_record(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot create " + path);
  return fd;
}

uint16_t listen_on_loopback(RelayState& state) {
  state.listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (state.listen_fd < 0) fail("socket");
  sockaddr_in address = loopback_address(0);
  socklen_t length = sizeof address;
  if (bind(state.listen_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(state.listen_fd, 64) != 0 ||
      getsockname(state.listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    fail("cannot listen on 127.0.0.1");
  return ntohs(address.sin_port);
}

void close_all(RelayState& state) {
  for (int fd : state.sockets) close(fd);
  for (int fd : {state.listen_fd, state.to_server_record, state.to_client_record})
    if (fd >= 0) close(fd);
}

}  // namespace

Relay::Relay(uint16_t server_port, RelaySettings settings)
    : state(std::make_unique<RelayState>()) {
  state->server_port = server_port;
  state->delay = settings.one_way_delay;
  try {
    if (!settings.record_dir.empty()) {
      state->to_server_record = open_record(settings.record_dir + "/to-server");
      state->to_client_record = open_record(settings.record_dir + "/to-client");
    }
    port = listen_on_loopback(*state);
  } catch (...) {
    close_all(*state);
    throw;
  }
  state->acceptor = std::thread(accept_connections, std::ref(*state));
}

Relay::~Relay() {
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->stopping = true;
  }
  // A shut-down listening socket makes a waiting accept() fail.
  shutdown(state->listen_fd, SHUT_RDWR);
  state->acceptor.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    for (int fd : state->sockets) shutdown(fd, SHUT_RDWR);
    for (auto& pipe : state->pipes) {
      std::lock_guard<std::mutex> pipe_lock(pipe->mutex);
      pipe->stopping = true;
      pipe->changed.notify_all();
    }
    threads.swap(state->threads);
  }
  for (std::thread& thread : threads) thread.join();
  close_all(*state);
}

}  // namespace testing_support
