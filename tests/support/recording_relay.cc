#include "support/recording_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace testing_support {

struct RelayState {
  uint16_t server_port = 0;
  int listen_fd = -1;
  int to_server_record = -1;
  int to_client_record = -1;
  std::thread acceptor;
  std::mutex mutex;  // guards what follows
  bool stopping = false;
  std::vector<int> sockets;  // both ends of every connection
  std::vector<std::thread> pumps;
};

namespace {

[[noreturn]] void fail(const std::string& what) {
  int error = errno;
  throw std::runtime_error("recording relay: " + what + ": " + std::strerror(error));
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

// One direction of one connection, until its sender closes; the close is
// passed on as a half close, so the other direction runs to its own end.
void pump(int from, int to, int record) {
  char chunk[65536];
  for (;;) {
    int on = 1;
    setsockopt(from, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    ssize_t n = recv(from, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    write_all(record, chunk, static_cast<size_t>(n), false);
    if (!write_all(to, chunk, static_cast<size_t>(n), true)) break;
  }
  shutdown(to, SHUT_WR);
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
  state.pumps.emplace_back(pump, client, server, state.to_server_record);
  state.pumps.emplace_back(pump, server, client, state.to_client_record);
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
      listen(state.listen_fd, 16) != 0 ||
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

RecordingRelay::RecordingRelay(uint16_t server_port, const std::string& record_dir)
    : to_server_file(record_dir + "/to-server"),
      to_client_file(record_dir + "/to-client"),
      state(std::make_unique<RelayState>()) {
  state->server_port = server_port;
  try {
    state->to_server_record = open_record(to_server_file);
    state->to_client_record = open_record(to_client_file);
    port = listen_on_loopback(*state);
  } catch (...) {
    close_all(*state);
    throw;
  }
  state->acceptor = std::thread(accept_connections, std::ref(*state));
}

RecordingRelay::~RecordingRelay() {
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->stopping = true;
  }
  // A shut-down listening socket makes a waiting accept() fail.
  shutdown(state->listen_fd, SHUT_RDWR);
  state->acceptor.join();
  std::vector<std::thread> pumps;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    for (int fd : state->sockets) shutdown(fd, SHUT_RDWR);
    pumps.swap(state->pumps);
  }
  for (std::thread& pump_thread : pumps) pump_thread.join();
  close_all(*state);
}

std::string RecordingRelay::to_server() const { return read_file(to_server_file); }

std::string RecordingRelay::to_client() const { return read_file(to_client_file); }

}  // namespace testing_support
