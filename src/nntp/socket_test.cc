#include "nntp/socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Puts bytes in the receive buffer as if a receive had just brought them.
void put_received(NewsConnection& connection, const std::string& bytes) {
  std::memcpy(connection.received.storage, bytes.data(), bytes.size());
  connection.received.read_position = 0;
  connection.received.unread = bytes.size();
}

// The client end of a socketpair reads; the test plays the server at the
// other end.
struct SocketPairTest : ::testing::Test {
  std::unique_ptr<NewsConnection> client;
  int server = -1;

  void SetUp() override {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    client = plain_connection(ends[0]);
    server = ends[1];
  }
  void TearDown() override {
    if (client) socket_close(*client);
    if (server >= 0) close(server);
  }

  void serve(const std::string& bytes) {
    ASSERT_EQ(write(server, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void hang_up() {
    close(server);
    server = -1;
  }
  void already_received(const std::string& bytes) { put_received(*client, bytes); }
  // The next piece as text, or "<failed>". A piece that does not begin its
  // line is shown with "~" before it, one that does not end it with "~"
  // after it; a whole line bare.
  std::string read_line(size_t size = 8192) {
    std::vector<char> buffer(size, 'X');
    LineRead piece = socket_read_line(*client, buffer.data(), size);
    if (!piece.received) return "<failed>";
    EXPECT_EQ(piece.length, std::strlen(buffer.data()));
    std::string text(buffer.data());
    return (piece.begins_line ? "" : "~") + text + (piece.ends_line ? "" : "~");
  }
  std::string client_sent() {
    shutdown(client->fd, SHUT_WR);
    std::string bytes;
    char chunk[4096];
    ssize_t n;
    while ((n = read(server, chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(n));
    return bytes;
  }
};

struct LineCase {
  std::string received;
  size_t size;
  std::vector<std::string> lines;
};

TEST_F(SocketPairTest, LinesComeBackWithoutTheirLineEnds) {
  const std::vector<LineCase> cases = {
      {"200 server ready\r\n", 8192, {"200 server ready"}},
      {"lf alone\n", 8192, {"lf alone"}},
      {"\r\n", 8192, {""}},
      {"\n", 8192, {""}},
      {"inner\rcr\r\n", 8192, {"inner\rcr"}},
      {"first\r\nsecond\n\r\nfourth\r\n", 8192, {"first", "second", "", "fourth"}},
      {std::string(600, 'a') + "\r\n", 512,
       {std::string(511, 'a') + "~", "~" + std::string(89, 'a')}},
      {std::string(1100, 'b') + "\n", 512,
       {std::string(511, 'b') + "~", "~" + std::string(511, 'b') + "~",
        "~" + std::string(78, 'b')}},
      // A line that just fills the buffer, with its line end right behind.
      {"abcdefg\r\nnext\r\n", 8, {"abcdefg", "next"}},
      {"abcdefg\nnext\n", 8, {"abcdefg", "next"}},
      {"abcdef\r\nnext\r\n", 8, {"abcdef", "next"}},
      {"abcdefgh\r\nnext\r\n", 8, {"abcdefg~", "~h", "next"}},
      // Pieces that look like an end mark, a stuffed dot or an empty line.
      {"abcdefg.\r\n.\r\n", 8, {"abcdefg~", "~.", "."}},
      {"abcdefg..x\r\n", 8, {"abcdefg~", "~..x"}},
      {"abcdefg\r\r\n", 8, {"abcdefg~", "~\r"}},
      // A CR inside a piece is text and stays.
      {"abcde\rfgh\r\n", 8, {"abcde\rf~", "~gh"}},
      {"x\r\n", 2, {"x"}},
      {"xy\r\n", 2, {"x~", "~y"}},
  };
  for (const LineCase& c : cases) {
    SetUp();
    serve(c.received);
    hang_up();
    for (const std::string& expected : c.lines) EXPECT_EQ(read_line(c.size), expected) << c.received;
    EXPECT_EQ(read_line(c.size), "<failed>") << c.received;
    TearDown();
  }
}

TEST_F(SocketPairTest, SecondLineOfOneReceiveNeedsNoReceive) {
  serve("211 1 1 1 a\r\n215 list\r\n");
  EXPECT_EQ(read_line(), "211 1 1 1 a");
  EXPECT_EQ(client->received.unread, 10u);
  hang_up();
  EXPECT_EQ(read_line(), "215 list");
  EXPECT_EQ(client->received.unread, 0u);
}

// What one receive brought behind a line waits on its own connection:
// another connection's reads neither see nor lose it.
TEST_F(SocketPairTest, EachConnectionKeepsItsOwnReceivedBytes) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  std::unique_ptr<NewsConnection> other = plain_connection(ends[0]);
  serve("200 first\r\n211 behind it\r\n");
  ASSERT_EQ(write(ends[1], "200 other\r\n", 11), 11);
  EXPECT_EQ(read_line(), "200 first");
  char line[64];
  ASSERT_TRUE(socket_read_line(*other, line, sizeof line).received);
  EXPECT_STREQ(line, "200 other");
  EXPECT_EQ(other->received.unread, 0u);
  EXPECT_EQ(read_line(), "211 behind it");
  socket_close(*other);
  close(ends[1]);
}

TEST_F(SocketPairTest, LineSplitOverReceivesComesBackWhole) {
  already_received("200 ser");
  serve("ver ready\r\n");
  EXPECT_EQ(read_line(), "200 server ready");
}

TEST_F(SocketPairTest, LineEndInTheNextReceiveBelongsToTheFullPiece) {
  const std::vector<std::pair<std::string, std::string>> splits = {
      {"abcdefg", "\r\nnext\r\n"}, {"abcdefg", "\nnext\r\n"}, {"abcdef\r", "\nnext\r\n"}};
  for (const auto& [first, second] : splits) {
    SetUp();
    already_received(first);
    serve(second);
    EXPECT_EQ(read_line(8), first.substr(0, 6 + (first.back() != '\r'))) << first;
    EXPECT_EQ(read_line(8), "next") << first;
    TearDown();
  }
}

// A CR that ends a full piece's receive cannot tell yet whether a LF
// follows: the line end then comes as a last piece of its own, empty.
TEST_F(SocketPairTest, TheLastPieceCanBeTheLineEndAlone) {
  already_received("abcdefg\r");
  serve("\nnext\r\n");
  EXPECT_EQ(read_line(8), "abcdefg~");
  EXPECT_EQ(read_line(8), "~");
  EXPECT_EQ(read_line(8), "next");
}

// A transport that hands out the given receives, one per call, and then
// the end of the connection.
struct ReceivesInTurn {
  std::vector<std::string> receives;
  size_t next = 0;
};

ssize_t receive_in_turn(NewsConnection& connection, char* into, size_t size, Acknowledge) {
  auto& turns = *static_cast<ReceivesInTurn*>(connection.session);
  if (turns.next == turns.receives.size()) return 0;
  const std::string& bytes = turns.receives[turns.next++];
  EXPECT_LE(bytes.size(), size);
  std::memcpy(into, bytes.data(), bytes.size());
  return static_cast<ssize_t>(bytes.size());
}
int send_nothing(NewsConnection&, const char*, size_t) { return -1; }
void close_nothing(NewsConnection&) {}
size_t nothing_pending(const NewsConnection&) { return 0; }
constexpr Transport kReceivesInTurn = {receive_in_turn, send_nothing, close_nothing,
                                       nothing_pending};

// The lines the pieces make, joined where a piece does not end its line;
// "<broken>" when a piece claims a line's start the piece before did not
// end, or the other way round.
std::vector<std::string> whole_lines(ReceivesInTurn& turns, size_t size) {
  NewsConnection connection;
  connection.fd = 0;
  connection.transport = &kReceivesInTurn;
  connection.session = &turns;
  std::vector<std::string> lines;
  std::vector<char> buffer(size);
  bool within = false;
  for (;;) {
    LineRead piece = socket_read_line(connection, buffer.data(), size);
    if (!piece.received) break;
    if (piece.begins_line == within) return {"<broken>"};
    if (piece.begins_line) lines.emplace_back();
    lines.back().append(buffer.data(), piece.length);
    within = !piece.ends_line;
  }
  return lines;
}

// However the bytes fall into receives, a line that fills the buffer, with
// its CR and LF in receives of their own, comes back as that line and no
// empty line after it; so does every other line.
TEST(LineRead, EverySplitIntoReceivesGivesTheSameLines) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"abcdefg\r\n\r\n.\n", {"abcdefg", "", "."}},
      {"ab\rcdefg\r\nxy\r\n", {"ab\rcdefg", "xy"}},
  };
  for (const auto& [stream, expected] : cases) {
    for (size_t size : {2, 3, 7, 8, 9}) {
      // Every set of cut points between the bytes.
      for (uint32_t cuts = 0; cuts < (1u << (stream.size() - 1)); ++cuts) {
        ReceivesInTurn turns;
        turns.receives.emplace_back();
        for (size_t at = 0; at < stream.size(); ++at) {
          turns.receives.back().push_back(stream[at]);
          if (at + 1 < stream.size() && (cuts >> at & 1u) != 0) turns.receives.emplace_back();
        }
        ASSERT_EQ(whole_lines(turns, size), expected) << "size " << size << ", cuts " << cuts;
      }
    }
  }
}

TEST_F(SocketPairTest, FullPieceWaitsForMoreBytesBeforeItIsHandedOut) {
  already_received("abcdefg");
  serve("hij\r\n");
  EXPECT_EQ(read_line(8), "abcdefg~");
  EXPECT_EQ(read_line(8), "~hij");

  // Without more bytes the piece never comes out: the connection ends first.
  already_received("abcdefg");
  hang_up();
  EXPECT_EQ(read_line(8), "<failed>");
}

TEST_F(SocketPairTest, ClosedMidLineFailsAndLeavesTheBufferEmpty) {
  serve("200 partial");
  hang_up();
  std::vector<char> buffer(64, 'X');
  EXPECT_FALSE(socket_read_line(*client, buffer.data(), buffer.size()).received);
  EXPECT_STREQ(buffer.data(), "");
  EXPECT_EQ(client->received.unread, 0u);
  EXPECT_EQ(client->received.read_position, 0u);
}

TEST_F(SocketPairTest, FailedReceiveIsReportedAndEmptiesTheBuffer) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  std::unique_ptr<NewsConnection> piped = plain_connection(pipe_ends[0]);
  put_received(*piped, "left over without line end");
  std::vector<char> buffer(64);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(socket_read_line(*piped, buffer.data(), buffer.size()).received);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("Error on socket recv: ", 0), 0u) << err;
  EXPECT_EQ(piped->received.unread, 0u);
  socket_close(*piped);
  close(pipe_ends[1]);
}

TEST_F(SocketPairTest, BytesOneAtATimeMakeTheSameLines) {
  const std::string script = "200 slow\r\n\r\n" + std::string(700, 'z') + "\r\nlast\n";
  std::thread trickle([&] {
    for (char byte : script) {
      ASSERT_EQ(write(server, &byte, 1), 1);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    shutdown(server, SHUT_WR);
  });
  EXPECT_EQ(read_line(512), "200 slow");
  EXPECT_EQ(read_line(512), "");
  EXPECT_EQ(read_line(512), std::string(511, 'z') + "~");
  EXPECT_EQ(read_line(512), "~" + std::string(189, 'z'));
  EXPECT_EQ(read_line(512), "last");
  EXPECT_EQ(read_line(512), "<failed>");
  trickle.join();
}

TEST_F(SocketPairTest, NulAndBinaryBytesPassThrough) {
  std::string line;
  for (int byte = 0; byte < 256; ++byte)
    if (byte != '\n') line.push_back(static_cast<char>(byte));
  serve(line + "\r\n");
  std::vector<char> buffer(8192, 'X');
  LineRead piece = socket_read_line(*client, buffer.data(), buffer.size());
  ASSERT_TRUE(piece.received);
  EXPECT_EQ(piece.length, line.size());
  EXPECT_EQ(std::string(buffer.data(), line.size()), line);
  EXPECT_EQ(buffer[line.size()], '\0');
  hang_up();
  LineRead after = socket_read_line(*client, buffer.data(), buffer.size());
  EXPECT_FALSE(after.received);
  EXPECT_EQ(after.length, 0u);
}

TEST_F(SocketPairTest, LongLineComesInPiecesThroughTheFixedStorage) {
  // 10,000 bytes: more than the receive storage and the caller's buffer.
  std::string line;
  for (int i = 0; i < 10000; ++i) line.push_back(static_cast<char>('a' + i % 26));
  std::thread writer([&] {
    serve(line + "\r\nafter\r\n");
    shutdown(server, SHUT_WR);
  });
  EXPECT_EQ(read_line(8192), line.substr(0, 8191) + "~");
  EXPECT_EQ(read_line(8192), "~" + line.substr(8191));
  EXPECT_EQ(read_line(8192), "after");
  writer.join();
}

// A reply is one line: what does not fit the buffer is dropped, so that
// the next reply read is the next line.
TEST_F(SocketPairTest, AReplyLineLongerThanItsBufferIsCutAndItsRestDropped) {
  serve("211 " + std::string(9000, 'r') + "\r\n211 next\r\n" + std::string(15, 's') + "\r\n");
  hang_up();
  char reply[16];
  ASSERT_EQ(socket_read_reply(*client, reply, sizeof reply), 0);
  EXPECT_STREQ(reply, ("211 " + std::string(11, 'r')).c_str());
  ASSERT_EQ(socket_read_reply(*client, reply, sizeof reply), 0);
  EXPECT_STREQ(reply, "211 next");
  ASSERT_EQ(socket_read_reply(*client, reply, sizeof reply), 0);
  EXPECT_STREQ(reply, std::string(15, 's').c_str());
  EXPECT_EQ(socket_read_reply(*client, reply, sizeof reply), -1);
}

// A server that never ends a reply line cannot keep the client reading.
TEST_F(SocketPairTest, AReplyLinePastItsBoundGivesUpTheConnection) {
  std::thread endless([&] {
    std::string chunk(4096, 'e');
    while (send(server, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
    }
  });
  char reply[512];
  CaptureStderr();
  EXPECT_EQ(socket_read_reply(*client, reply, sizeof reply), -1);
  EXPECT_EQ(GetCapturedStderr(),
            "Gave up the connection to the news server: a reply line of more than 65536 bytes.\n");
  EXPECT_FALSE(socket_read_line(*client, reply, sizeof reply).received);
  EXPECT_EQ(socket_send_line(*client, "QUIT"), -1);
  hang_up();
  endless.join();
}

// Every wait for the server ends after the time-out, reported with what
// was awaited; the connection fails at once from then on.
TEST_F(SocketPairTest, AReceiveThatGetsNothingTimesOut) {
  client->timeout_seconds = 1;
  client->host = "news.example.org:119";
  client->awaiting = "answer ARTICLE 5";
  char line[64];
  CaptureStderr();
  EXPECT_FALSE(socket_read_line(*client, line, sizeof line).received);
  const std::string late = "220 too late\r\n";
  send(server, late.data(), late.size(), MSG_NOSIGNAL);
  EXPECT_FALSE(socket_read_line(*client, line, sizeof line).received);
  EXPECT_EQ(socket_send_line(*client, "QUIT"), -1);
  EXPECT_EQ(GetCapturedStderr(),
            "Timed out after 1 s waiting for news.example.org:119 to answer ARTICLE 5.\n");
}

TEST_F(SocketPairTest, ASendThatTheServerDoesNotTakeTimesOut) {
  client->timeout_seconds = 1;
  client->awaiting = "accept the article sent with POST";
  const std::string article(16 * 1024 * 1024, 'a');
  CaptureStderr();
  EXPECT_EQ(socket_send(*client, article.data(), article.size()), -1);
  EXPECT_EQ(GetCapturedStderr(), "Timed out after 1 s waiting for the news server to accept the "
                                 "article sent with POST.\n");
}

TEST_F(SocketPairTest, SendLineAddsCrLf) {
  EXPECT_EQ(socket_send_line(*client, "QUIT"), 0);
  EXPECT_EQ(client_sent(), "QUIT\r\n");
}

TEST_F(SocketPairTest, FormattedTextLongerThanItsBufferIsRefusedWhole) {
  std::string longest(kFormattedSendSize - 1 - 2, 'g');
  EXPECT_EQ(socket_printf(*client, "%s\r\n", longest.c_str()), 0);
  EXPECT_EQ(socket_printf(*client, "%s\r\n", (longest + "g").c_str()), -1);
  EXPECT_EQ(socket_printf(*client, "GROUP %s\r\n", "alt.test"), 0);
  EXPECT_EQ(client_sent(), longest + "\r\nGROUP alt.test\r\n");
}

TEST_F(SocketPairTest, SendToAClosedPeerFailsWithoutEndingTheProgram) {
  hang_up();
  EXPECT_EQ(socket_send(*client, "POST\r\n", 6), -1);
  EXPECT_EQ(socket_send_line(*client, "QUIT"), -1);
  EXPECT_EQ(socket_send(*client, "", 0), 0);
}

// A listening socket on a loopback address, or -1 where that family is missing.
int listen_on(int family, uint16_t* port) {
  int fd = socket(family, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_storage address{};
  socklen_t length;
  if (family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *v4;
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_loopback;
    length = sizeof *v6;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                  : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return fd;
}

TEST(SocketConnect, ReachesIpv4AndIpv6AddressesAndNames) {
  uint16_t port = 0;
  int listener = listen_on(AF_INET, &port);
  ASSERT_GE(listener, 0);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    int fd = socket_connect(host, port, 5);
    ASSERT_GE(fd, 0) << host;
    int nodelay = 0;
    socklen_t length = sizeof nodelay;
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &length), 0);
    EXPECT_NE(nodelay, 0) << host;
    close(fd);
  }
  close(listener);

  int listener6 = listen_on(AF_INET6, &port);
  if (listener6 < 0) GTEST_SKIP() << "no IPv6 loopback here";
  int fd = socket_connect("::1", port, 5);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  close(listener6);
}

TEST(SocketConnect, RefusedConnectionGivesMinusOne) {
  uint16_t port = 0;
  int listener = listen_on(AF_INET, &port);
  ASSERT_GE(listener, 0);
  close(listener);  // the port is free now: nothing listens there
  EXPECT_EQ(socket_connect("127.0.0.1", port, 5), -1);
}

}  // namespace
