// The relay between a client and a listening socket of the test's own,
// with and without a delay: what goes in comes out whole and in order each
// way, never before its time, and a close goes on to the other end.
#include "support/relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// With no delay and with one long enough to tell from scheduling noise.
const std::chrono::milliseconds kDelays[] = {0ms, 30ms};

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A socket descriptor closed when it goes out of scope.
struct Socket {
  explicit Socket(int fd_) : fd(fd_) {
    if (fd < 0) throw std::runtime_error("no socket");
  }
  ~Socket() {
    if (fd >= 0) close(fd);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  void close_now() {
    close(fd);
    fd = -1;
  }
  int fd;
};

// The far end: a listening socket on loopback whose first connection is
// taken by accept_one().
struct Server {
  Server() : listener(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (bind(listener.fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener.fd, 4) != 0 ||
        getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen");
    port = ntohs(address.sin_port);
  }
  int accept_one() { return accept(listener.fd, nullptr, nullptr); }
  Socket listener;
  uint16_t port = 0;
};

int connect_to(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot connect");
  return fd;
}

// Both ends of one relayed connection.
struct Connection {
  Connection(Server& server, const Relay& relay)
      : client(connect_to(relay.port)), server_end(server.accept_one()) {}
  Socket client;
  Socket server_end;
};

void send_all(int fd, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    at += static_cast<size_t>(n);
  }
}

// What arrives until the sender closes.
std::string receive_to_close(int fd) {
  std::string received;
  char chunk[8192];
  ssize_t n;
  while ((n = recv(fd, chunk, sizeof chunk, 0)) > 0) received.append(chunk, static_cast<size_t>(n));
  return received;
}

// Bytes in which a lost, doubled or swapped piece shows: no stretch of
// them repeats within the length.
std::string numbered_bytes(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  uint32_t state = seed;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// Sends `bytes` in pieces of changing size, then closes its sending side.
void send_in_pieces(int fd, const std::string& bytes) {
  size_t piece = 1;
  for (size_t at = 0; at < bytes.size(); at += piece, piece = piece * 3 % 70001 + 1)
    send_all(fd, bytes.substr(at, piece));
  shutdown(fd, SHUT_WR);
}

TEST(Relay, PassesEveryByteInOrderBothWaysAtOnce) {
  Server server;
  for (auto delay : kDelays) {
    Relay relay(server.port, {.one_way_delay = delay});
    Connection connection(server, relay);
    const std::string up = numbered_bytes(3 << 20, 1), down = numbered_bytes(2 << 20, 2);
    std::thread client_sends(send_in_pieces, connection.client.fd, std::cref(up));
    std::thread server_sends(send_in_pieces, connection.server_end.fd, std::cref(down));
    std::string reached_server = receive_to_close(connection.server_end.fd);
    std::string reached_client = receive_to_close(connection.client.fd);
    client_sends.join();
    server_sends.join();
    EXPECT_TRUE(reached_server == up) << "delay " << delay.count() << " ms: "
                                      << reached_server.size() << " of " << up.size() << " bytes";
    EXPECT_TRUE(reached_client == down) << "delay " << delay.count() << " ms: "
                                        << reached_client.size() << " of " << down.size()
                                        << " bytes";
  }
}

// Forty one-byte messages a millisecond apart, so that many are on their
// way at once; each carries its number and is timed at both ends.
TEST(Relay, HoldsEveryChunkForTheDelayAtLeast) {
  Server server;
  for (auto delay : kDelays) {
    Relay relay(server.port, {.one_way_delay = delay});
    Connection connection(server, relay);
    constexpr int kMessages = 40;
    std::vector<Clock::time_point> sent(kMessages);
    std::thread client_sends([&] {
      for (int k = 0; k < kMessages; ++k) {
        sent[k] = Clock::now();
        send_all(connection.client.fd, std::string(1, static_cast<char>(k)));
        std::this_thread::sleep_for(1ms);
      }
    });
    std::vector<Clock::time_point> arrived;
    std::string order;
    while (static_cast<int>(order.size()) < kMessages) {
      char chunk[64];
      ssize_t n = recv(connection.server_end.fd, chunk, sizeof chunk, 0);
      ASSERT_GT(n, 0) << "delay " << delay.count() << " ms";
      order.append(chunk, static_cast<size_t>(n));
      arrived.resize(order.size(), Clock::now());
    }
    client_sends.join();
    for (int k = 0; k < kMessages; ++k) {
      EXPECT_EQ(k, order[k]) << "delay " << delay.count() << " ms";
      EXPECT_GE(arrived[k] - sent[k], delay) << "delay " << delay.count() << " ms, message " << k;
    }
  }
}

// The last bytes before a close arrive, then the close, no earlier than
// the delay after it was made; whichever end closes.
TEST(Relay, PassesACloseOnAfterTheBytesBeforeIt) {
  Server server;
  for (auto delay : kDelays) {
    for (bool client_closes : {true, false}) {
      Relay relay(server.port, {.one_way_delay = delay});
      Connection connection(server, relay);
      Socket& closing = client_closes ? connection.client : connection.server_end;
      Socket& other = client_closes ? connection.server_end : connection.client;
      send_all(closing.fd, "last words");
      Clock::time_point closed = Clock::now();
      closing.close_now();
      EXPECT_EQ("last words", receive_to_close(other.fd))
          << "delay " << delay.count() << " ms, client closes " << client_closes;
      EXPECT_GE(Clock::now() - closed, delay)
          << "delay " << delay.count() << " ms, client closes " << client_closes;
    }
  }
}

}  // namespace
}  // namespace testing_support
