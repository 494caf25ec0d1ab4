// The test server's readers for TLS and logins do what the tests of a TLS
// client rely on, seen through openssl's own client (s_client) and plain
// sockets; and the recording relay passes and keeps what crosses it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "support/inn_server.h"
#include "support/recording_relay.h"
#include "support/test_support.h"

namespace testing_support {
namespace {

const std::string kOpenssl = "/usr/bin/openssl";

// A session of openssl s_client with 127.0.0.1:PORT that sends `commands`
// (lines ending "\n", sent as CR LF), ending with QUIT, and reads until the
// server closes. A failed certificate check ends it in the handshake with
// exit status 1 and openssl's reason on stderr.
ProgramResult tls_session(uint16_t port, const std::vector<std::string>& options,
                          const std::string& commands) {
  // With -quiet, s_client prints no certificate details and passes on a line that begins with Q,
  // which it would otherwise take as its own command to close. -crlf makes the line ends that NNTP
  // wants. Without -verify_return_error it would carry on after a failed certificate check.
  std::vector<std::string> argv = {kOpenssl,
                                   "s_client",
                                   "-connect",
                                   "127.0.0.1:" + std::to_string(port),
                                   "-quiet",
                                   "-crlf",
                                   "-verify_return_error"};
  argv.insert(argv.end(), options.begin(), options.end());
  return run_program(argv, "/", {}, commands);
}

// The CA file alone proves only who signed the certificate; -verify_ip also demands that it names
// the address connected to.
std::vector<std::string> trusting_ca() {
  return {"-CAfile", inn_ca_file(), "-verify_ip", "127.0.0.1"};
}

// The status codes of the reply lines in `transcript`, in order.
std::vector<int> reply_codes(const std::string& transcript) {
  std::vector<int> codes;
  size_t start = 0;
  while (start < transcript.size()) {
    size_t end = transcript.find('\n', start);
    if (end == std::string::npos) end = transcript.size();
    std::string line = transcript.substr(start, end - start);
    // A reply line has three digits and then a space: the first character that is no digit must be
    // at index 3. "211 300 1 300 x" gives 211, while "VERSION 2" and a lone "." give nothing.
    if (line.size() >= 4 && line[3] == ' ' && line.find_first_not_of("0123456789") == 3)
      codes.push_back(std::stoi(line.substr(0, 3)));
    start = end + 1;
  }
  return codes;
}

std::string failure_text(const ProgramResult& result) {
  return "exit " + std::to_string(result.exit_status) + "\nstdout:\n" + result.out + "\nstderr:\n" +
         result.err;
}

// The process id keeps parallel processes apart and the clock keeps successive runs apart, so an
// article posted earlier cannot be taken for the new one.
std::string unique_id() {
  auto now = std::chrono::system_clock::now().time_since_epoch().count();
  return "<tls" + std::to_string(getpid()) + "x" + std::to_string(now) + "@kelvo.invalid>";
}

TEST(InnTls, StartTlsIsInndsOwnPort) {
  EXPECT_EQ(inn_server_port(), inn_reader_port(InnReader::kStartTls));
}

TEST(InnTls, NntpsReadersGreetOverAConnectionVerifiedAgainstTheCa) {
  struct Case {
    InnReader reader;
    std::vector<std::string> names;
    const char* greeting;
  };
  // Each case pairs a reader with a name its certificate has to carry. The kNntps certificate is
  // checked under both its address and its host name.
  const Case cases[] = {
      {InnReader::kNntps, {"-verify_ip", "127.0.0.1"}, "(posting ok)"},
      {InnReader::kNntps, {"-verify_hostname", "localhost"}, "(posting ok)"},
      {InnReader::kLoginNntps, {"-verify_ip", "127.0.0.1"}, "(no posting)"},
      {InnReader::kNntpsWrongHost, {"-verify_hostname", inn_wrong_host_name()}, "(posting ok)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> options = {"-CAfile", inn_ca_file()};
    options.insert(options.end(), c.names.begin(), c.names.end());
    ProgramResult result = tls_session(inn_reader_port(c.reader), options, "QUIT\n");
    SCOPED_TRACE(c.names.back() + "\n" + failure_text(result));
    EXPECT_EQ(0, result.exit_status);
    // 200 is the greeting and 205 the answer to QUIT. The login reader greets with 200 as well,
    // though its text says "(no posting)", so the text is checked separately.
    EXPECT_EQ((std::vector<int>{200, 205}), reply_codes(result.out));
    EXPECT_NE(std::string::npos, result.out.find(c.greeting));
  }
}

// Each refused certificate fails for its one reason and no other: the
// wrong-host one passes for its own name (above), the expired one at a time
// when it was valid, the self-signed one when it is itself trusted.
TEST(InnTls, RefusedCertificatesFailForTheirOneReason) {
  struct Case {
    InnReader reader;
    std::vector<std::string> options;
    const char* reason;
  };
  // -attime takes seconds since the epoch. 708 hours are 29 and a half days, and that moment has
  // to lie within the validity of the expired certificate.
  const std::string while_valid = std::to_string(
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch() - std::chrono::hours(708))
          .count());
  // The reasons are openssl's own wording, so a release that words them differently fails here.
  // The last case turns the check round: the good certificate is refused when only the self-signed
  // one is trusted.
  const Case refused[] = {
      {InnReader::kNntpsWrongHost, trusting_ca(), "IP address mismatch"},
      {InnReader::kNntpsWrongHost,
       {"-CAfile", inn_ca_file(), "-verify_hostname", "localhost"},
       "hostname mismatch"},
      {InnReader::kNntpsExpired, trusting_ca(), "certificate has expired"},
      {InnReader::kNntpsSelfSigned, trusting_ca(), "self-signed certificate"},
      {InnReader::kNntps,
       {"-CAfile", inn_self_signed_cert_file(), "-verify_ip", "127.0.0.1"},
       "unable to get local issuer certificate"},
  };
  for (const Case& c : refused) {
    ProgramResult result = tls_session(inn_reader_port(c.reader), c.options, "QUIT\n");
    SCOPED_TRACE(std::string(c.reason) + "\n" + failure_text(result));
    EXPECT_NE(0, result.exit_status);
    EXPECT_NE(std::string::npos, result.err.find(c.reason));
    // No greeting on stdout shows that the session ended in the handshake, before any NNTP reached
    // the client.
    EXPECT_EQ(std::string::npos, result.out.find("200 "));
  }

  // The options are those of the refused case with only the time changed, so success here leaves
  // the date as the one reason for that failure.
  std::vector<std::string> then = trusting_ca();
  then.insert(then.end(), {"-attime", while_valid});
  ProgramResult expired_then =
      tls_session(inn_reader_port(InnReader::kNntpsExpired), then, "QUIT\n");
  EXPECT_EQ(0, expired_then.exit_status) << failure_text(expired_then);
  // Given as its own trust anchor, the self-signed certificate passes, the address check included.
  ProgramResult trusted =
      tls_session(inn_reader_port(InnReader::kNntpsSelfSigned),
                  {"-CAfile", inn_self_signed_cert_file(), "-verify_ip", "127.0.0.1"}, "QUIT\n");
  EXPECT_EQ(0, trusted.exit_status) << failure_text(trusted);
}

TEST(InnTls, SelfSignedFingerprintIsThatOfTheCertificateTheServerPresents) {
  // Here -quiet is left out, because the certificate has to appear on stdout. s_client then takes
  // the Q of "QUIT" as its own command and closes. No check is made fatal, so the untrusted
  // certificate is still shown.
  ProgramResult shown = run_program(
      {kOpenssl, "s_client", "-connect",
       "127.0.0.1:" + std::to_string(inn_reader_port(InnReader::kNntpsSelfSigned)), "-showcerts"},
      "/", {}, "QUIT\n");
  size_t begin = shown.out.find("-----BEGIN CERTIFICATE-----");
  const std::string end_marker = "-----END CERTIFICATE-----\n";
  // When the begin marker is missing, the search starts at npos and finds nothing either, so the
  // one check of `end` covers both markers.
  size_t end = shown.out.find(end_marker, begin);
  ASSERT_NE(std::string::npos, end) << failure_text(shown);
  ProgramResult fingerprint =
      run_program({kOpenssl, "x509", "-noout", "-fingerprint", "-sha256"}, "/", {},
                  shown.out.substr(begin, end + end_marker.size() - begin));
  ASSERT_EQ(0, fingerprint.exit_status) << failure_text(fingerprint);

  const std::string expected = inn_self_signed_fingerprint();
  EXPECT_EQ("sha256 Fingerprint=" + expected + "\n", fingerprint.out);
  // A SHA-256 digest has 32 bytes: two hex digits for each and a colon between them make 32 * 3 -
  // 1 = 95 characters.
  ASSERT_EQ(32u * 3 - 1, expected.size()) << expected;
  for (size_t i = 0; i < expected.size(); ++i) {
    // isxdigit and islower are undefined for negative values, which a plain char may hold.
    unsigned char c = static_cast<unsigned char>(expected[i]);
    // In "AB:CD" the colon is at index 2, and so on at each index that leaves 2 when divided by 3.
    // The other places must hold digits or upper-case letters.
    EXPECT_TRUE(i % 3 == 2 ? c == ':' : std::isxdigit(c) && !std::islower(c)) << expected;
  }
}

TEST(InnTls, StartTlsIsOfferedWhereACertificateIsAndRefusedWhereNone) {
  for (InnReader reader : {InnReader::kStartTls, InnReader::kLogin}) {
    InnConnection connection = inn_connect(inn_reader_port(reader));
    EXPECT_EQ(200, connection.greeting.code) << connection.greeting.line;
    InnReply capabilities = inn_command(connection, "CAPABILITIES");
    // The newlines on both sides make this match a whole capability line, not a part of another.
    EXPECT_NE(std::string::npos, capabilities.text.find("\nSTARTTLS\n")) << capabilities.text;
    // 382 tells the client to begin the handshake. The test stops there, and the connection is no
    // use for plain commands after it.
    InnReply starttls = inn_command(connection, "STARTTLS");
    EXPECT_EQ(382, starttls.code) << starttls.line;
  }

  // Without a certificate nnrpd still lists STARTTLS, refuses it and goes
  // on in plain.
  InnConnection plain = inn_connect(inn_reader_port(InnReader::kNoTls));
  InnReply refused = inn_command(plain, "STARTTLS");
  // 580 says that TLS cannot be started. The GROUP that follows shows that the refusal did not
  // cost the connection.
  EXPECT_EQ(580, refused.code) << refused.line;
  InnReply group = inn_command(plain, "GROUP kelvo.test");
  EXPECT_EQ(211, group.code) << group.line;
}

TEST(InnTls, StartTlsLeadsToAVerifiedSessionThatNoLongerOffersIt) {
  std::vector<std::string> options = trusting_ca();
  // With -starttls nntp, s_client sends STARTTLS in plain, does the handshake and checks the
  // certificate with the same options as for a TLS port.
  options.insert(options.end(), {"-starttls", "nntp"});
  ProgramResult result = tls_session(inn_reader_port(InnReader::kStartTls), options,
                                     "GROUP kelvo.test\nCAPABILITIES\nQUIT\n");
  ASSERT_EQ(0, result.exit_status) << failure_text(result);
  // s_client itself reads the greeting and the 382, and shows neither.
  EXPECT_EQ((std::vector<int>{211, 101, 205}), reply_codes(result.out)) << result.out;
  // A server must not offer STARTTLS once TLS is active, so the capability list behind the 101 may
  // not name it.
  EXPECT_EQ(std::string::npos, result.out.find("STARTTLS")) << result.out;
}

// The dialogue tries GROUP before the login (480), a wrong password (481) and the right one (281),
// then GROUP again (211). The user is named again after the failure, because AUTHINFO PASS has to
// follow a USER. The "not-" in front makes the wrong password differ from the real one whatever
// that is.
std::string login_commands(const InnLogin& login) {
  const std::string user = "AUTHINFO USER " + login.user + "\n";
  return "GROUP kelvo.test\n" + user + "AUTHINFO PASS not-" + login.password + "\n" + user +
         "AUTHINFO PASS " + login.password + "\nGROUP kelvo.test\nQUIT\n";
}
// After the greeting (which s_client keeps to itself with STARTTLS).
const std::vector<int> kLoginReplies = {480, 381, 481, 381, 281, 211, 205};
// The codes are taken by value, so the insertion leaves kLoginReplies as it is for the STARTTLS
// case.
std::vector<int> greeting_and(std::vector<int> codes) {
  codes.insert(codes.begin(), 200);
  return codes;
}

TEST(InnTls, LoginReadersWantAuthinfoOverTlsAsInPlain) {
  const InnLogin login = inn_login();
  std::vector<std::string> starttls = trusting_ca();
  starttls.insert(starttls.end(), {"-starttls", "nntp"});
  ProgramResult implicit =
      tls_session(inn_reader_port(InnReader::kLoginNntps), trusting_ca(), login_commands(login));
  EXPECT_EQ(0, implicit.exit_status) << failure_text(implicit);
  // On the TLS port the greeting comes through the encrypted session and is printed, so 200 stands
  // before the login replies here but not in the upgraded session.
  EXPECT_EQ(greeting_and(kLoginReplies), reply_codes(implicit.out)) << implicit.out;
  ProgramResult upgraded =
      tls_session(inn_reader_port(InnReader::kLogin), starttls, login_commands(login));
  EXPECT_EQ(0, upgraded.exit_status) << failure_text(upgraded);
  EXPECT_EQ(kLoginReplies, reply_codes(upgraded.out)) << upgraded.out;
}

TEST(InnTls, LoginInPlainThenPostsAndReads) {
  const InnLogin login = inn_login();
  InnConnection connection = inn_connect(inn_reader_port(InnReader::kLogin));
  EXPECT_EQ(480, inn_command(connection, "GROUP kelvo.test").code);
  EXPECT_EQ(381, inn_command(connection, "AUTHINFO USER " + login.user).code);
  EXPECT_EQ(481, inn_command(connection, "AUTHINFO PASS wrong").code);
  EXPECT_EQ(381, inn_command(connection, "AUTHINFO USER " + login.user).code);
  EXPECT_EQ(281, inn_command(connection, "AUTHINFO PASS " + login.password).code);

  const std::string id = unique_id();
  const std::string article =
      "From: TLS Probe <probe@kelvo.invalid>\nNewsgroups: kelvo.test\n"
      "Subject: Posted after a login\nMessage-ID: " +
      id + "\n\nbody\n";
  // The post goes over the connection that logged in, since a login holds only for its own
  // connection.
  InnReply posted = inn_post(connection, article);
  EXPECT_EQ(240, posted.code) << posted.line;
  EXPECT_EQ(220, inn_command(connection, "ARTICLE " + id).code);
}

TEST(InnTls, RelayKeepsEveryByteOfPlainConnections) {
  TempDir dir;
  const InnLogin login = inn_login();
  RecordingRelay relay(inn_reader_port(InnReader::kLogin), dir.path);
  // Two connections in turn show that the relay takes another one after the first has ended, and
  // that its record holds both in order.
  for (int round = 0; round < 2; ++round) {
    InnConnection connection = inn_connect(relay.port);
    EXPECT_EQ(200, connection.greeting.code) << connection.greeting.line;
    EXPECT_EQ(381, inn_command(connection, "AUTHINFO USER " + login.user).code);
    EXPECT_EQ(281, inn_command(connection, "AUTHINFO PASS " + login.password).code);
    EXPECT_EQ(205, inn_command(connection, "QUIT").code);
  }
  // The record has the bytes as they crossed the wire, so the lines end in CR LF here.
  const std::string session =
      "AUTHINFO USER " + login.user + "\r\nAUTHINFO PASS " + login.password + "\r\nQUIT\r\n";
  EXPECT_EQ(session + session, relay.to_server());
  EXPECT_EQ((std::vector<int>{200, 381, 281, 205, 200, 381, 281, 205}),
            reply_codes(relay.to_client()))
      << relay.to_client();
}

TEST(InnTls, RelayedTlsLoginShowsNoPassword) {
  TempDir dir;
  const InnLogin login = inn_login();
  RecordingRelay relay(inn_reader_port(InnReader::kLoginNntps), dir.path);
  ProgramResult result = tls_session(relay.port, trusting_ca(), login_commands(login));
  ASSERT_EQ(0, result.exit_status) << failure_text(result);
  EXPECT_EQ(greeting_and(kLoginReplies), reply_codes(result.out)) << result.out;

  const std::string sent = relay.to_server();
  // The handshake and the TLS records add bytes, so more must have crossed than the plain commands
  // hold. This also proves that something was recorded; with an empty record the checks below
  // would pass and mean nothing.
  EXPECT_GT(sent.size(), login_commands(login).size());
  EXPECT_EQ(std::string::npos, sent.find(login.password));
  EXPECT_EQ(std::string::npos, sent.find("AUTHINFO"));
  EXPECT_EQ(std::string::npos, relay.to_client().find("281 Authentication"));
}

}  // namespace
}  // namespace testing_support
