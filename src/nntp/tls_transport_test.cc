/*
 * Runs the client's TLS transport against a TLS server inside the test process, the two joined by
 * a Unix socketpair instead of a network. TlsPair carries both sides through the handshake and
 * keeps the outcome; a test then has the peer seal records and write them whole, cut into
 * segments, cut short or altered, and checks the lines, return values and exact standard error
 * text on the client's side. Where one side could fill the socket, the peer runs on a thread of
 * its own, joined before the results and the pair go away.
 */
#include "nntp/tls_transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "nntp/socket.h"
#include "nntp/testing/tls_peer.h"
#include "support/test_support.h"

namespace {

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A client connection and the test's TLS server over a socketpair, with
// both handshakes run.
struct TlsPair {
  std::unique_ptr<NewsConnection> client;
  TlsPeer peer;
  // Stands when socketpair fails and the constructor returns early, so that ok() is false and
  // `client` stays null.
  TlsStart started{TlsOutcome::kHandshakeFailed, "not started"};

  // tls_start blocks until the server has answered, so the peer has to be started before it and
  // its handshake collected only afterwards.
  TlsPair(const TestCertificate& certificate, const TlsPolicy& policy) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return;
    client = plain_connection(ends[0]);
    tls_peer_start(peer, ends[1], certificate);
    TlsClientSetup setup = tls_client_new(policy);
    if (!setup.client) {
      started.detail = setup.problem;
      // Without a client nothing would ever arrive at the peer; closing this end lets its
      // handshake end in failure.
      socket_close(*client);
    } else {
      started = tls_start(*client, *setup.client);
      // A refusing client goes away, and the server's handshake ends with it.
      if (started.outcome != TlsOutcome::kStarted) socket_close(*client);
    }
    tls_peer_finish_handshake(peer);
  }
  // After a refused handshake this closes the same connection a second time, so socket_close has
  // to bear being repeated.
  ~TlsPair() {
    if (client) socket_close(*client);
  }
  bool ok() const { return started.outcome == TlsOutcome::kStarted; }
};

// With no CA file given, the fingerprint alone makes these self-signed certificates acceptable;
// `host` is still checked against the certificate.
TlsPolicy pinned(const TestCertificate& certificate, std::string host = "localhost") {
  return TlsPolicy{std::move(host), "", certificate.fingerprint};
}

// Loops because write may take only part of the bytes. An error ends it silently, and the
// comparison of lines then shows the loss.
void write_all(int fd, const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

// Every line or piece the reader gives for `size` until it fails: a piece
// that does not begin its line with "~" before it, one that does not end
// it with "~" after it, NUL bytes included.
std::vector<std::string> lines_until_failure(NewsConnection& connection, size_t size) {
  std::vector<std::string> lines;
  std::vector<char> buffer(size);
  for (;;) {
    LineRead piece = socket_read_line(connection, buffer.data(), size);
    if (!piece.received) return lines;
    // A line "abcdef" handed out in three pieces of two gives "ab~", "~cd~", "~ef", so a wrong cut
    // or a wrong flag changes the list. The string is built from `length`, since a NUL among the
    // bytes would otherwise end it early.
    lines.push_back((piece.begins_line ? "" : "~") + std::string(buffer.data(), piece.length) +
                    (piece.ends_line ? "" : "~"));
  }
}

TEST(TlsStart, CertificateChecks) {
  const TestCertificate good = test_certificate_make();
  // Its validity lies wholly in the past, so the cases that use it fail on the dates alone: host
  // and trust are right.
  const TestCertificate expired = test_certificate_make(-30, -1);
  // Made like `good` but with a different fingerprint, which is what the two cases with a foreign
  // pin rest on.
  const TestCertificate other = test_certificate_make();
  testing_support::TempDir dir;
  testing_support::write_file(dir.file("good.pem"), test_certificate_pem(good));
  testing_support::write_file(dir.file("expired.pem"), test_certificate_pem(expired));
  struct Case {
    const char* name;
    const TestCertificate& presented;
    TlsPolicy policy;
    const char* refusal;  // nullptr: accepted
  };
  // A pin stands in for the issuer only: a wrong name, a wrong address or a past date still
  // refuses the pinned certificate. A CA file does not weaken a pin either: in the last case the
  // file alone would accept `good`, yet the pin of `other` refuses it.
  const Case cases[] = {
      {"pinned", good, pinned(good), nullptr},
      {"pinned, by address", good, pinned(good, "127.0.0.1"), nullptr},
      {"named in the CA file", good, {"localhost", dir.file("good.pem"), std::nullopt}, nullptr},
      {"CA file and pin", good, {"localhost", dir.file("good.pem"), good.fingerprint}, nullptr},
      {"no trust", good, {"localhost", "", std::nullopt}, "self-signed certificate"},
      {"pinned, another name", good, pinned(good, "news.example.invalid"), "hostname mismatch"},
      {"pinned, another address", good, pinned(good, "::1"), "IP address mismatch"},
      {"pinned, expired", expired, pinned(expired), "certificate has expired"},
      {"CA file, expired", expired, {"localhost", dir.file("expired.pem"), std::nullopt},
       "certificate has expired"},
      {"another pin", good, pinned(other), "it is not the certificate tlsfingerprint names"},
      {"CA file, another pin", good, {"localhost", dir.file("good.pem"), other.fingerprint},
       "it is not the certificate tlsfingerprint names"},
  };
  for (const Case& c : cases) {
    TlsPair pair(c.presented, c.policy);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(pair.ok()) << c.name << ": " << pair.started.detail;
      // Matches TLS 1.2 as well as 1.3, so the test does not depend on which one the two sides
      // settle on.
      EXPECT_THAT(pair.started.detail, HasSubstr("TLSv1.")) << c.name;
      continue;
    }
    EXPECT_EQ(pair.started.outcome, TlsOutcome::kCertificateRefused) << c.name;
    // The fingerprint in the message is that of the certificate presented, not of the one pinned,
    // so a user can compare it with the setting.
    EXPECT_EQ(pair.started.detail, std::string(c.refusal) + " (its SHA-256 fingerprint is " +
                                       fingerprint_format(c.presented.fingerprint) + ")")
        << c.name;
    // The refusal has to fall inside the handshake: the server must not come to believe that the
    // session stands.
    EXPECT_FALSE(pair.peer.handshake_done) << c.name;
  }
}

TEST(TlsStart, UnreadableCaFileIsRefusedBeforeAnyConnection) {
  testing_support::TempDir dir;
  testing_support::write_file(dir.file("empty.pem"), "no certificate here\n");
  TlsClientSetup missing = tls_client_new({"localhost", dir.file("missing.pem"), std::nullopt});
  EXPECT_FALSE(missing.client);
  // Compared whole, its newline included, because `problem` is a complete message line.
  EXPECT_EQ(missing.problem,
            "Couldn't read the tlscafile " + dir.file("missing.pem") + ": No such file or directory\n");
  TlsClientSetup empty = tls_client_new({"localhost", dir.file("empty.pem"), std::nullopt});
  EXPECT_FALSE(empty.client);
  EXPECT_THAT(empty.problem, HasSubstr("The tlscafile " + dir.file("empty.pem") + " holds no certificate"));
}

TEST(TlsStart, BytesReceivedInTheClearBeforeTlsAreRefused) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  std::unique_ptr<NewsConnection> client = plain_connection(ends[0]);
  const std::string injected = "211 1 1 1 forged\r\n";
  // Leaves the state of a receive that brought 18 bytes behind the last line read: they start at
  // position 0 and `unread` counts them.
  std::copy(injected.begin(), injected.end(), client->received.storage);
  client->received.unread = injected.size();
  const TestCertificate certificate = test_certificate_make();
  TlsClientSetup setup = tls_client_new(pinned(certificate));
  TlsStart started = tls_start(*client, *setup.client);
  EXPECT_EQ(started.outcome, TlsOutcome::kHandshakeFailed);
  EXPECT_EQ(started.detail, "the server sent more than its reply before TLS began");
  socket_close(*client);
  char none;
  // Read after the client's close, so it cannot block: 0 is the end of the stream, while a single
  // handshake byte sent earlier would give 1. The refusal therefore comes before anything is
  // written.
  EXPECT_EQ(read(ends[1], &none, 1), 0) << "the client sent something";
  close(ends[1]);
}

// The line rules do not depend on the transport: the same bytes in the
// same receives give the same lines over TLS as over the plain socket. A
// receive takes at most one record, and a record is taken whole or in
// pieces of the receive storage, wherever the TCP segments under it end.
TEST(TlsTransport, LinesAreTheLinesOfThePlainTransport) {
  // The fixed seed gives the same streams in each run, so a failure can be repeated.
  std::mt19937 random(12);
  std::vector<std::string> streams = {
      "200 ready\r\nlf alone\n\r\n\nfirst\r\nsecond\n\r\nfourth\r\n",
      std::string(600, 'a') + "\r\nabcdefg\r\nnext\r\nabcdefgh\r\nabcde\rfgh\r\n.\r\n..\r\n",
      std::string(10000, 'x') + "\r\nafter\r\n",
  };
  for (int n = 0; n < 3; ++n) {
    std::string stream;
    // Two of the five characters are CR and LF, which makes empty lines, lone CRs and lone LFs
    // frequent. At 12000 bytes the stream also crosses the end of the 8192-byte receive storage.
    for (int i = 0; i < 12000; ++i) stream.push_back("ab.\r\n"[random() % 5]);
    streams.push_back(stream);
  }
  const TestCertificate certificate = test_certificate_make();
  for (const std::string& stream : streams) {
    for (size_t size : {2, 8, 512, 8192}) {
      // Written whole before the first read, the plain bytes come in
      // receives of the full storage.
      int ends[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
      std::unique_ptr<NewsConnection> plain = plain_connection(ends[0]);
      // Nobody reads yet, so the whole stream has to fit into the socket's buffer; the close after
      // it is the end of stream that stops lines_until_failure.
      write_all(ends[1], stream);
      close(ends[1]);
      std::vector<std::string> expected = lines_until_failure(*plain, size);
      socket_close(*plain);
      // Records of the storage's size in short segments, and records of
      // four times its size each in one write.
      for (auto [record, segment] : {std::pair{kReceiveBufferSize, size_t{1000}},
                                     std::pair{4 * kReceiveBufferSize, SIZE_MAX}}) {
        // The cuts match the plain run. A random stream of 12000 bytes comes there in receives of
        // 8192 and 3808; records of 8192 split it the same way, and the larger limit of 32768 puts
        // it into one record, which the storage again takes as 8192 and 3808.
        TlsPair pair(certificate, pinned(certificate));
        ASSERT_TRUE(pair.ok()) << pair.started.detail;
        std::thread server([&] {
          tls_peer_write(pair.peer, tls_peer_seal(pair.peer, stream, record), segment);
          tls_peer_close(pair.peer);
        });
        // EXPECT and not ASSERT: returning from the test while `server` is still joinable would
        // terminate the process.
        EXPECT_EQ(lines_until_failure(*pair.client, size), expected)
            << "size " << size << ", records of " << record << ", segments of " << segment
            << ", stream " << stream.substr(0, 40);
        server.join();
      }
    }
  }
}

TEST(TlsTransport, RecordInSegmentsOfOneByteIsReadWhole) {
  const TestCertificate certificate = test_certificate_make();
  TlsPair pair(certificate, pinned(certificate));
  ASSERT_TRUE(pair.ok()) << pair.started.detail;
  std::thread server([&] {
    // Even a record's header arrives in several reads here. The client has to go on waiting until
    // the record is complete, and must not take a part of it for data, an error or the end.
    tls_peer_write(pair.peer, tls_peer_seal(pair.peer, "200 slow\r\n211 2 1 2 alt.test\r\n"), 1);
    tls_peer_close(pair.peer);
  });
  EXPECT_EQ(lines_until_failure(*pair.client, 512),
            (std::vector<std::string>{"200 slow", "211 2 1 2 alt.test"}));
  server.join();
}

TEST(TlsTransport, DecryptedBytesCountAsReadyWithoutAPoll) {
  const TestCertificate certificate = test_certificate_make();
  TlsPair pair(certificate, pinned(certificate));
  ASSERT_TRUE(pair.ok()) << pair.started.detail;
  const std::string line(3000, 'l');
  // Three lines of 3002 bytes make 9006. The first receive fills the storage with 8192 and leaves
  // 814 inside TLS; after two lines the storage still holds 2188 bytes of the third, which needs
  // those 814 to be complete.
  tls_peer_send(pair.peer, line + "\r\n" + line + "\r\n" + line + "\r\n");  // one record
  std::vector<char> buffer(8192);
  ASSERT_TRUE(socket_read_line(*pair.client, buffer.data(), buffer.size()).received);
  // The socket is empty now; the rest of the record waits inside TLS.
  EXPECT_GT(pair.client->transport->pending(*pair.client), 0u);
  // With no time to wait, a poll of the empty socket would time out at once, so the 0 below can
  // only come from the check of pending().
  pair.client->timeout_seconds = 0;
  EXPECT_EQ(transport_wait(*pair.client, Readiness::kReadable), 0);
  ASSERT_TRUE(socket_read_line(*pair.client, buffer.data(), buffer.size()).received);
  ASSERT_TRUE(socket_read_line(*pair.client, buffer.data(), buffer.size()).received);
  EXPECT_EQ(std::string(buffer.data()), line);
  EXPECT_EQ(pair.client->transport->pending(*pair.client), 0u);
  CaptureStderr();
  // Nothing is pending now, so the same call does poll and times out. It comes last because a
  // time-out gives the connection up.
  EXPECT_EQ(transport_wait(*pair.client, Readiness::kReadable), kTimedOut);
  EXPECT_EQ(GetCapturedStderr(), "Timed out after 0 s waiting for the news server to answer.\n");
}

TEST(TlsTransport, RecordStalledHalfWayEndsTheReadAtTheWaitLimit) {
  const TestCertificate certificate = test_certificate_make();
  TlsPair pair(certificate, pinned(certificate));
  ASSERT_TRUE(pair.ok()) << pair.started.detail;
  std::string wire = tls_peer_seal(pair.peer, "220 0 <a@b> article\r\n");
  // Half a record makes the socket readable but yields no plain bytes, so the time-out has to hold
  // for the waits inside TLS too.
  tls_peer_write(pair.peer, wire.substr(0, wire.size() / 2));
  pair.client->timeout_seconds = 1;
  pair.client->host = "news.example.org:563";
  pair.client->awaiting = "answer ARTICLE 1";
  std::vector<char> buffer(512);
  CaptureStderr();
  EXPECT_FALSE(socket_read_line(*pair.client, buffer.data(), buffer.size()).received);
  // The rest of the record comes too late: the connection was given up.
  tls_peer_write(pair.peer, wire.substr(wire.size() / 2));
  EXPECT_FALSE(socket_read_line(*pair.client, buffer.data(), buffer.size()).received);
  EXPECT_EQ(socket_send_line(*pair.client, "QUIT"), -1);
  // The capture spans two reads and a send but holds one message: once given up, the connection
  // fails at once without waiting or reporting again.
  EXPECT_EQ(GetCapturedStderr(),
            "Timed out after 1 s waiting for news.example.org:563 to answer ARTICLE 1.\n");
}

TEST(TlsTransport, LargeSendWaitsForTheSocketAndArrivesWhole) {
  const TestCertificate certificate = test_certificate_make();
  TlsPair pair(certificate, pinned(certificate));
  ASSERT_TRUE(pair.ok()) << pair.started.detail;
  std::string article;
  // 4 MiB is meant to exceed what the socket buffers, so the send has to wait for room and carry
  // on where it stopped.
  for (int i = 0; article.size() < 4 * 1024 * 1024; ++i) article += "line " + std::to_string(i) + "\r\n";
  std::string received;
  std::thread server([&] { received = tls_peer_receive_all(pair.peer); });
  EXPECT_EQ(socket_send(*pair.client, article.data(), article.size()), 0);
  // The close ends the stream, which lets tls_peer_receive_all return; `received` may be read only
  // after the join.
  socket_close(*pair.client);
  server.join();
  EXPECT_EQ(received.size(), article.size());
  // EXPECT_TRUE keeps a failure from printing both 4 MiB strings.
  EXPECT_TRUE(received == article);
}

TEST(TlsTransport, SendToAClosedPeerFailsWithoutASignal) {
  const TestCertificate certificate = test_certificate_make();
  TlsPair pair(certificate, pinned(certificate));
  ASSERT_TRUE(pair.ok()) << pair.started.detail;
  close(pair.peer.fd);
  // The descriptor is closed already and its number may be reused, so the peer must not keep it.
  pair.peer.fd = -1;
  int result = 0;
  // A send may still succeed before the loss shows, hence up to three tries. A SIGPIPE would kill
  // the test process before the expectation is reached.
  for (int i = 0; i < 3 && result == 0; ++i) result = socket_send_line(*pair.client, "QUIT");
  EXPECT_EQ(result, -1);
}

TEST(TlsTransport, ClosedConnectionFailsLikeAClosedSocket) {
  const TestCertificate certificate = test_certificate_make();
  TlsPair pair(certificate, pinned(certificate));
  ASSERT_TRUE(pair.ok()) << pair.started.detail;
  socket_close(*pair.client);
  EXPECT_EQ(tls_peer_receive_all(pair.peer), "");
  EXPECT_EQ(socket_send_line(*pair.client, "QUIT"), -1);
  std::vector<char> buffer(64);
  CaptureStderr();
  EXPECT_FALSE(socket_read_line(*pair.client, buffer.data(), buffer.size()).received);
  // The text of EBADF, as a receive on a descriptor of -1 would give it.
  EXPECT_EQ(GetCapturedStderr(), "Error on socket recv: Bad file descriptor\n");
  socket_close(*pair.client);
}

TEST(TlsTransport, CloseNoticeEndsTheStreamAndAForgedRecordIsAnError) {
  const TestCertificate certificate = test_certificate_make();
  std::vector<char> buffer(512);
  {
    TlsPair pair(certificate, pinned(certificate));
    ASSERT_TRUE(pair.ok()) << pair.started.detail;
    tls_peer_send(pair.peer, "205 bye\r\n");
    tls_peer_close(pair.peer);
    CaptureStderr();
    EXPECT_EQ(lines_until_failure(*pair.client, 512), std::vector<std::string>{"205 bye"});
    // The peer's close notice is an orderly end of stream: the read fails, but nothing is
    // reported.
    EXPECT_EQ(GetCapturedStderr(), "");
  }
  TlsPair pair(certificate, pinned(certificate));
  ASSERT_TRUE(pair.ok()) << pair.started.detail;
  std::string wire = tls_peer_seal(pair.peer, "211 1 1 1 alt.test\r\n");
  // Flips one bit near the record's end, within its protected part, so the integrity check fails
  // and none of the line may be handed out.
  wire[wire.size() - 3] ^= 1;
  tls_peer_write(pair.peer, wire);
  CaptureStderr();
  EXPECT_FALSE(socket_read_line(*pair.client, buffer.data(), buffer.size()).received);
  std::string err = GetCapturedStderr();
  // The first line carries the TLS library's own wording, which may vary, so only its prefix is
  // fixed; the second is the usual receive error, with errno set to EPROTO.
  EXPECT_THAT(err, testing::StartsWith("TLS error: ")) << err;
  EXPECT_THAT(err, testing::EndsWith("\nError on socket recv: Protocol error\n")) << err;
}

}  // namespace
