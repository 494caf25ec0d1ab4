// TLS and the login against the tests' INN instance, through its readers
// for them (tests/support/inn_server.h): which certificates are taken and
// which refused and why, STARTTLS, AUTHINFO, and what went over the wire,
// seen through a recording relay.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "nntp/nntp.h"
#include "support/inn_server.h"
#include "support/recording_relay.h"
#include "support/test_support.h"

namespace {

using testing::HasSubstr;
using testing::StartsWith;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using namespace testing_support;

// What one connection attempt came to: its outcome, and all that was written to stderr from
// connecting to quitting.
struct Connected {
  ConnectOutcome outcome;
  std::string err;
};

// Connects with `config`, selects kelvo.test when connected, and quits.
Connected connect_and_select(const ConfigList& config) {
  CaptureStdout();
  CaptureStderr();
  ConnectResult result = nntp_connect(news_server_setting(config, kDefaultTimeoutSeconds), RunOptions{});
  // Keeps this value when there is no connection, and is looked at only when there was one.
  GroupOutcome group = GroupOutcome::kConnectionFailed;
  int32_t first = 0, last = 0;
  if (result.server) group = nntp_group(*result.server, "kelvo.test", &first, &last);
  if (result.server) nntp_quit(*result.server);
  // The text is dropped, but the call is needed: googletest allows one stdout capture at a time,
  // and the next connect_and_select starts another.
  GetCapturedStdout();
  Connected connected{result.outcome, GetCapturedStderr()};
  // Checked after both captures have ended, because googletest prints failures to stdout and a
  // captured one would be lost.
  if (result.server) {
    EXPECT_EQ(group, GroupOutcome::kSelected) << connected.err;
  }
  return connected;
}

std::string address(const std::string& host, uint16_t port) { return host + ":" + std::to_string(port); }

struct InnTlsTest : ::testing::Test {
  TempDir dir;
  // Removes server names inherited from the environment, so the server comes from the config each
  // test passes.
  void SetUp() override {
    unsetenv("NEWSSERVER");
    unsetenv("NNTPSERVER");
  }
  // An authfile for 127.0.0.1 with `password`, only the owner's.
  std::string authfile(const std::string& password, mode_t mode = 0600) {
    // The path is the same on every call, so within a test each new authfile takes the place of
    // the last.
    std::string path = dir.file("passwd.nntp");
    write_file(path, "# the test server's login\n127.0.0.1:" + inn_login().user + ":" + password + "\n");
    // An explicit chmod gives exactly `mode`, whatever the umask made of the new file.
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }
};

// Runs one connection per row, each pairing a reader's certificate with the host name used and the
// trust configured.
TEST_F(InnTlsTest, CertificatesTakenAndRefused) {
  struct Case {
    InnReader reader;
    std::string host;
    ConfigList trust;
    const char* refusal;  // nullptr: taken
  };
  // Three ways to trust: the CA that issued a certificate, the self-signed certificate itself used
  // as a CA file, and a fingerprint that stands in for a missing issuer.
  const ConfigList ca = {{"tlscafile", inn_ca_file()}};
  const ConfigList self_signed_file = {{"tlscafile", inn_self_signed_cert_file()}};
  const ConfigList self_signed_pin = {{"tlsfingerprint", inn_self_signed_fingerprint()}};
  // The first four rows are taken, the other seven refused. Rows with empty trust fall back on the
  // system's certificates, which must not include the test CA. The wrong-host reader appears twice
  // because addresses and names are checked separately and fail with different texts. In the last
  // row the chain verifies, yet the fingerprint of another certificate still refuses it. Except
  // for that row, the reasons are OpenSSL's own wording.
  const Case cases[] = {
      {InnReader::kNntps, "127.0.0.1", ca, nullptr},
      {InnReader::kNntps, "localhost", ca, nullptr},
      {InnReader::kNntpsSelfSigned, "127.0.0.1", self_signed_pin, nullptr},
      {InnReader::kNntpsSelfSigned, "127.0.0.1", self_signed_file, nullptr},
      {InnReader::kNntps, "127.0.0.1", {}, "unable to get local issuer certificate"},
      {InnReader::kNntpsSelfSigned, "127.0.0.1", {}, "self-signed certificate"},
      {InnReader::kNntpsSelfSigned, "127.0.0.1", ca, "self-signed certificate"},
      {InnReader::kNntpsWrongHost, "127.0.0.1", ca, "IP address mismatch"},
      {InnReader::kNntpsWrongHost, "localhost", ca, "hostname mismatch"},
      {InnReader::kNntpsExpired, "127.0.0.1", ca, "certificate has expired"},
      {InnReader::kNntps, "127.0.0.1", {ca[0], self_signed_pin[0]},
       "it is not the certificate tlsfingerprint names"},
  };
  for (const Case& c : cases) {
    std::string server = address(c.host, inn_reader_port(c.reader));
    ConfigList config = {{"newsserver", server}, {"tls", "yes"}};
    config.insert(config.end(), c.trust.begin(), c.trust.end());
    Connected connected = connect_and_select(config);
    // Names the row in any failure reported below, up to the end of this pass.
    SCOPED_TRACE(server + (c.refusal ? std::string(": ") + c.refusal : ""));
    if (c.refusal == nullptr) {
      EXPECT_EQ(connected.outcome, ConnectOutcome::kConnected) << connected.err;
      EXPECT_EQ(connected.err, "");
    } else {
      EXPECT_EQ(connected.outcome, ConnectOutcome::kTlsFailed);
      // Only the beginning is compared, as the fingerprint that follows depends on the
      // certificate.
      EXPECT_THAT(connected.err, StartsWith("The certificate of " + server + " is refused: " +
                                            c.refusal + " (its SHA-256 fingerprint is "));
    }
  }
}

// The plain reader's answer to the handshake is no TLS, so the failure comes before any
// certificate is judged. Only the prefix is compared, because the reason after it depends on what
// OpenSSL ran into.
TEST_F(InnTlsTest, PlainServerIsNoTlsServer) {
  std::string server = address("127.0.0.1", inn_reader_port(InnReader::kNoTls));
  Connected connected =
      connect_and_select({{"newsserver", server}, {"tls", "yes"}, {"tlscafile", inn_ca_file()}});
  EXPECT_EQ(connected.outcome, ConnectOutcome::kTlsFailed);
  EXPECT_THAT(connected.err, StartsWith("TLS with " + server + " failed: "));
}

TEST_F(InnTlsTest, StartTlsTakenAndRefused) {
  const std::string password = inn_login().password;
  {
    // The client connects to the relay's port, but the certificate still matches: verification
    // looks at the host alone, not the port.
    RecordingRelay relay(inn_reader_port(InnReader::kStartTls), dir.path);
    Connected connected = connect_and_select({{"newsserver", address("127.0.0.1", relay.port)},
                                              {"tls", "starttls"},
                                              {"tlscafile", inn_ca_file()}});
    EXPECT_EQ(connected.outcome, ConnectOutcome::kConnected) << connected.err;
    std::string sent = relay.to_server();
    EXPECT_THAT(sent, StartsWith("STARTTLS\r\n"));
    // connect_and_select did send a GROUP command, so its absence from the recorded bytes shows
    // that it travelled encrypted.
    EXPECT_EQ(sent.find("GROUP"), std::string::npos);
  }
  // A directory of its own keeps these records apart from those of the first relay.
  TempDir records;
  RecordingRelay relay(inn_reader_port(InnReader::kNoTls), records.path);
  std::string server = address("127.0.0.1", relay.port);
  // An authfile is configured on purpose: a refused STARTTLS must not lead to a login in the
  // clear.
  Connected refused = connect_and_select({{"newsserver", server},
                                          {"tls", "starttls"},
                                          {"tlscafile", inn_ca_file()},
                                          {"authfile", authfile(password)}});
  EXPECT_EQ(refused.outcome, ConnectOutcome::kTlsFailed);
  EXPECT_THAT(refused.err, StartsWith(server + " does not take STARTTLS: 580 "));
  // An exact match, so that any further command after the refusal, AUTHINFO included, fails the
  // test.
  EXPECT_EQ(relay.to_server(), "STARTTLS\r\n");
}

TEST_F(InnTlsTest, LoginTakenAndRefusedOverTls) {
  const std::string password = inn_login().password;
  struct Case {
    InnReader reader;
    const char* tls;
    std::string password;
    ConnectOutcome outcome;
  };
  // Each way of starting TLS is tried with the right and with a wrong password. A wrong one has to
  // end in kLoginRefused, which tells it apart from a TLS failure.
  const Case cases[] = {
      {InnReader::kLoginNntps, "yes", password, ConnectOutcome::kConnected},
      {InnReader::kLogin, "starttls", password, ConnectOutcome::kConnected},
      {InnReader::kLoginNntps, "yes", "not-" + password, ConnectOutcome::kLoginRefused},
      {InnReader::kLogin, "starttls", "not-" + password, ConnectOutcome::kLoginRefused},
  };
  for (const Case& c : cases) {
    TempDir records;
    RecordingRelay relay(inn_reader_port(c.reader), records.path);
    Connected connected = connect_and_select({{"newsserver", address("127.0.0.1", relay.port)},
                                              {"tls", c.tls},
                                              {"tlscafile", inn_ca_file()},
                                              {"authfile", authfile(c.password)}});
    SCOPED_TRACE(std::string(c.tls) + (c.password == password ? "" : ", wrong password"));
    EXPECT_EQ(connected.outcome, c.outcome) << connected.err;
    if (c.outcome == ConnectOutcome::kConnected)
      EXPECT_EQ(connected.err, "");
    else
      EXPECT_THAT(connected.err,
                  StartsWith("The news server refused the login of " + inn_login().user + ": 481 "));
    // Searches for the password this row really sent, so the check also holds for the refused
    // logins. The missing AUTHINFO shows that the whole login exchange was encrypted, not just the
    // password.
    EXPECT_EQ(relay.to_server().find(c.password), std::string::npos);
    EXPECT_EQ(relay.to_server().find("AUTHINFO"), std::string::npos);
  }
}

// Without TLS the password goes out only when authplain says so; a loose
// authfile is not read. Refused, nothing reaches the server.
TEST_F(InnTlsTest, PasswordInTheClearOnlyWhenAllowed) {
  const std::string password = inn_login().password;
  struct Case {
    ConfigList more;
    mode_t mode;
    ConnectOutcome outcome;
  };
  // Two conditions have to hold together. The first two rows have a private authfile but no
  // permission, an unset authplain counting like "no"; the next two have permission but a file
  // readable by the group (0640) or by others (0604). Only the last row meets both and connects.
  const Case cases[] = {
      {{}, 0600, ConnectOutcome::kBadSetting},
      {{{"authplain", "no"}}, 0600, ConnectOutcome::kBadSetting},
      {{{"authplain", "yes"}}, 0640, ConnectOutcome::kBadSetting},
      {{{"authplain", "yes"}}, 0604, ConnectOutcome::kBadSetting},
      {{{"authplain", "yes"}}, 0600, ConnectOutcome::kConnected},
  };
  for (const Case& c : cases) {
    TempDir records;
    RecordingRelay relay(inn_reader_port(InnReader::kLogin), records.path);
    ConfigList config = {{"newsserver", address("127.0.0.1", relay.port)},
                         {"authfile", authfile(password, c.mode)}};
    config.insert(config.end(), c.more.begin(), c.more.end());
    Connected connected = connect_and_select(config);
    SCOPED_TRACE(connected.err);
    EXPECT_EQ(connected.outcome, c.outcome);
    // The allowed login must show the password readable in the records, which also proves that the
    // relay would have caught it in the refused rows. Those expect an empty record, so the
    // settings are judged before the first command is sent.
    if (c.outcome == ConnectOutcome::kConnected)
      EXPECT_THAT(relay.to_server(), HasSubstr("AUTHINFO PASS " + password + "\r\n"));
    else
      EXPECT_EQ(relay.to_server(), "");
  }
}

}  // namespace
