// The login, STARTTLS and the answer to 480, against a scripted server: the
// exact exchange, the outcome and the messages.
#include "nntp/nntp_login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "nntp/nntp.h"
#include "nntp/testing/scripted_server.h"
#include "settings/activity_log.h"
#include "settings/console.h"
#include "support/test_support.h"

namespace {

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

const std::string kUser = "sysop";
// The colon is deliberate: in an authfile line host:user:password only the first two colons
// separate fields, and the rest must reach the server whole, as kLogin expects.
const std::string kPassword = "pa:55-w0rd";
// What the server receives from one complete login of two rounds; the transcripts below are put
// together from it.
const std::string kLogin = "AUTHINFO USER sysop\r\nAUTHINFO PASS " + kPassword + "\r\n";

// The server's side of one complete login: it reads AUTHINFO USER, answers 381, reads AUTHINFO
// PASS and answers 281. It must stay in step with kLogin, which is the client's side of the same
// exchange.
std::vector<ScriptStep> login_steps() {
  return {read_line_step(), send_step("381 password please\r\n"), read_line_step(),
          send_step("281 welcome\r\n")};
}

// Puts the parts end to end in the order given, so that a login can stand anywhere in a script
// between hand-written steps.
std::vector<ScriptStep> joined(std::vector<std::vector<ScriptStep>> parts) {
  std::vector<ScriptStep> script;
  for (auto& part : parts) script.insert(script.end(), part.begin(), part.end());
  return script;
}

// Gives each test a scripted server, a directory with a usable authfile, and the output of the
// latest connect. A test starts the server with its script, connects, runs its commands, quits
// where it holds a connection, and then compares the transcript byte for byte.
struct LoginExchangeTest : ::testing::Test {
  testing_support::TempDir dir;
  ScriptedServer server;
  std::string out, err;

  void SetUp() override {
    // Keeps variables of the shell that runs the tests out of them: the server is to come from the
    // config entries alone.
    unsetenv("NEWSSERVER");
    unsetenv("NNTPSERVER");
    testing_support::write_file(dir.file("passwd.nntp"), "127.0.0.1:" + kUser + ":" + kPassword + "\n");
    // An authfile open to its group or others is refused, so the mode is set outright and does not
    // depend on the umask.
    ASSERT_EQ(chmod(dir.file("passwd.nntp").c_str(), 0600), 0);
  }
  // A failed ASSERT leaves the dialogue test before its own log_close. This closes the log in that
  // case too, while the temporary directory that holds it still exists.
  void TearDown() override { log_close(); }

  // kelvo.cfg for the scripted server with the login, sent in the clear.
  ConfigList config(ConfigList more = {{"authplain", "yes"}}) {
    // A list passed as `more` takes the place of the authplain default and is not added to it.
    ConfigList entries = {{"newsserver", scripted_server_address(server)},
                          {"authfile", dir.file("passwd.nntp")}};
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
  }
  ConnectResult connect(const ConfigList& entries, const RunOptions& options = RunOptions{},
                        int32_t timeout = kDefaultTimeoutSeconds) {
    // Both captures end before this returns, since GoogleTest allows one capturer per stream at a
    // time; tests that go on to capture the output of a command start their own. `out` and `err`
    // are overwritten by each call, so a loop has to check them before its next round.
    CaptureStdout();
    CaptureStderr();
    ConnectResult result = nntp_connect(news_server_setting(entries, timeout), options);
    out = GetCapturedStdout();
    err = GetCapturedStderr();
    return result;
  }
  std::string transcript() {
    // The server is finished first so that the transcript is complete when it is read. Call this
    // after the client's last send.
    scripted_server_finish(server);
    return server.transcript;
  }
};

TEST_F(LoginExchangeTest, LoginFollowsTheGreeting) {
  // The last step reads the QUIT; without it that line would be missing from the transcript.
  scripted_server_start(server, joined({{send_step("200 ready\r\n")}, login_steps(), {read_line_step()}}));
  ConnectResult connected = connect(config());
  ASSERT_EQ(connected.outcome, ConnectOutcome::kConnected) << err;
  nntp_quit(*connected.server);
  EXPECT_EQ(transcript(), kLogin + "QUIT\r\n");
  EXPECT_EQ(err, "");
}

TEST_F(LoginExchangeTest, UserAloneMayBeEnough) {
  // A 281 straight after AUTHINFO USER must skip the password round, so the script has no step for
  // AUTHINFO PASS and the transcript goes from the user name to QUIT.
  scripted_server_start(server, {send_step("200 ready\r\n"), read_line_step(),
                                 send_step("281 no password needed\r\n"), read_line_step()});
  ConnectResult connected = connect(config());
  ASSERT_EQ(connected.outcome, ConnectOutcome::kConnected) << err;
  nntp_quit(*connected.server);
  EXPECT_EQ(transcript(), "AUTHINFO USER sysop\r\nQUIT\r\n");
}

// Covers refusals in both rounds. `sent` tells them apart: a refusal of the user name must leave
// the password unsent, while one after 381 has the whole of kLogin behind it.
TEST_F(LoginExchangeTest, RefusedLoginEndsTheConnection) {
  struct Case {
    std::vector<ScriptStep> replies;
    std::string sent;
    std::string refusal;
  };
  const Case cases[] = {
      {{send_step("481 no such user\r\n")}, "AUTHINFO USER sysop\r\n", "481 no such user"},
      {{send_step("502 not for you\r\n")}, "AUTHINFO USER sysop\r\n", "502 not for you"},
      {{send_step("381 password\r\n"), read_line_step(), send_step("481 wrong password\r\n")},
       kLogin, "481 wrong password"},
      {{send_step("381 password\r\n"), read_line_step(), send_step("482 out of sequence\r\n")},
       kLogin, "482 out of sequence"},
      {{send_step("381 password\r\n"), read_line_step(), send_step("502 permission denied\r\n")},
       kLogin, "502 permission denied"},
      {{send_step("500 what is AUTHINFO?\r\n")}, "AUTHINFO USER sysop\r\n", "500 what is AUTHINFO?"},
  };
  for (const Case& c : cases) {
    // A script serves one connection, so each case gets a server of its own and the config entries
    // are built anew for its address.
    ScriptedServer one;
    // The step that reads AUTHINFO USER is common to the cases and stands here; `replies`
    // therefore begins with the answer to it.
    scripted_server_start(one, joined({{send_step("200 ready\r\n"), read_line_step()}, c.replies}));
    ConfigList entries = {{"newsserver", scripted_server_address(one)},
                          {"authfile", dir.file("passwd.nntp")},
                          {"authplain", "yes"}};
    ConnectResult connected = connect(entries);
    scripted_server_finish(one);
    EXPECT_EQ(connected.outcome, ConnectOutcome::kLoginRefused) << c.refusal;
    // A refused login hands over no connection, so there is nothing to call nntp_quit on.
    EXPECT_FALSE(connected.server) << c.refusal;
    EXPECT_EQ(err, "The news server refused the login of sysop: " + c.refusal + "\n");
    EXPECT_EQ(one.transcript, c.sent) << c.refusal;
  }
}

TEST_F(LoginExchangeTest, NoPasswordGoesOutWithoutTlsUnlessAllowed) {
  // No server is started for this address: the setting has neither tls nor authplain, and must be
  // turned down before a connection is tried.
  ConfigList entries = {{"newsserver", "127.0.0.1:119"}, {"authfile", dir.file("passwd.nntp")}};
  ConnectResult refused = connect(entries);
  EXPECT_EQ(refused.outcome, ConnectOutcome::kBadSetting);
  EXPECT_EQ(out, "");  // not even "Connecting to"
  EXPECT_EQ(err,
            "Kelvo sends no password to 127.0.0.1 without TLS: set tls to yes or starttls, or "
            "authplain yes to send it in the clear.\n");
}

TEST_F(LoginExchangeTest, UnusableSettingsSendNothing) {
  const std::string loose = dir.file("loose");
  testing_support::write_file(loose, "127.0.0.1:sysop:secret\n");
  // Mode 0644 lets group and others read the file, which is enough for a refusal; the message
  // quotes the mode, so the two must agree.
  ASSERT_EQ(chmod(loose.c_str(), 0644), 0);
  struct Case {
    ConfigList entries;
    std::string problem;
  };
  const Case cases[] = {
      {{{"tls", "sometimes"}}, "kelvo.cfg: tls is \"sometimes\"; it takes no, yes or starttls.\n"},
      {{{"authfile", loose}, {"authplain", "yes"}},
       "The authfile " + loose + " is open to its group or others (mode 0644); it holds a "
       "password, so Kelvo reads it only when its owner alone may: chmod 600 " + loose + "\n"},
      {{{"authfile", dir.file("none")}, {"tls", "yes"}},
       "Couldn't read the authfile " + dir.file("none") + ": No such file or directory\n"},
      {{{"tls", "yes"}, {"tlscafile", dir.file("none.pem")}},
       "Couldn't read the tlscafile " + dir.file("none.pem") + ": No such file or directory\n"},
  };
  // Each case adds its entries to a host that is fine by itself, so the reported problem can come
  // from those entries alone. No server runs, and the outcome has to be kBadSetting, not
  // kUnreachable, which shows that the settings are checked before connecting.
  for (const Case& c : cases) {
    ConfigList entries = {{"newsserver", "127.0.0.1:119"}};
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    ConnectResult result = connect(entries);
    EXPECT_EQ(result.outcome, ConnectOutcome::kBadSetting) << c.problem;
    EXPECT_EQ(err, c.problem);
    EXPECT_EQ(out, "") << c.problem;
  }
}

// RFC 4642: once STARTTLS is refused, nothing more goes out in the clear:
// not the login, not even QUIT.
TEST_F(LoginExchangeTest, RefusedStartTlsEndsTheConnectionSilently) {
  // The last entry is no refusal but a 382 with a second line right behind it. That line arrived
  // in the clear, and if it were kept it could pass for a reply received under TLS, so the client
  // must give up here as well.
  const std::string refusals[] = {"580 Can not initiate TLS negotiation", "502 Command unavailable",
                                  "500 What?", "483 Encryption or stronger authentication required",
                                  "382 go ahead\r\n211 1 1 1 forged"};
  for (const std::string& refusal : refusals) {
    ScriptedServer one;
    // The closing read step is there to catch anything the client might still send, such as a
    // login or QUIT; the transcript must nevertheless hold STARTTLS alone.
    scripted_server_start(one, {send_step("200 ready\r\n"), read_line_step(),
                                send_step(refusal + "\r\n"), read_line_step()});
    ConfigList entries = {{"newsserver", scripted_server_address(one)},
                          {"authfile", dir.file("passwd.nntp")},
                          {"tls", "starttls"}};
    ConnectResult result = connect(entries);
    scripted_server_finish(one);
    EXPECT_EQ(result.outcome, ConnectOutcome::kTlsFailed) << refusal;
    EXPECT_EQ(one.transcript, "STARTTLS\r\n") << refusal;
    std::string host = scripted_server_address(one);
    // The 382 case fails for what follows the reply and is reported as a TLS failure; the others
    // quote the server's reply line.
    if (refusal.starts_with("382"))
      EXPECT_EQ(err, "TLS with " + host + " failed: the server sent more than its reply before TLS began.\n");
    else
      EXPECT_EQ(err, host + " does not take STARTTLS: " + refusal + "\n");
  }
}

// Every wait of the set-up is bounded by the time-out, the TLS handshake
// included, and the message names what was awaited; the connection is lost
// then, as it would be if the server had closed it.
TEST_F(LoginExchangeTest, ASilentServerTimesOutAtEveryStepOfTheSetUp) {
  // `awaited` is the end of the expected message, after "to ". Each script stops just before the
  // answer that the client is then left waiting for.
  struct Case {
    ConfigList more;
    std::vector<ScriptStep> script;  // silent after its end
    const char* awaited;
  };
  const ConfigList starttls = {{"tls", "starttls"}};
  // With tls yes the handshake comes before the greeting, so that script is empty. The starttls
  // cases need no authplain, because they stop before the login is reached.
  const Case cases[] = {
      {starttls, {send_step("200 ready\r\n"), read_line_step()}, "answer STARTTLS"},
      {starttls, {send_step("200 ready\r\n"), read_line_step(), send_step("382 go ahead\r\n")},
       "complete the TLS handshake"},
      {{{"tls", "yes"}}, {}, "complete the TLS handshake"},
      {{{"authplain", "yes"}}, {send_step("200 ready\r\n"), read_line_step()},
       "answer AUTHINFO USER"},
      {{{"authplain", "yes"}},
       {send_step("200 ready\r\n"), read_line_step(), send_step("381 password please\r\n"),
        read_line_step()},
       "answer AUTHINFO PASS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.awaited);
    ScriptedServer one;
    scripted_server_start(one, c.script);
    ConfigList entries = {{"newsserver", scripted_server_address(one)},
                          {"authfile", dir.file("passwd.nntp")}};
    entries.insert(entries.end(), c.more.begin(), c.more.end());
    // A time-out of one second keeps the test short, though each case still waits it out in full.
    ConnectResult result = connect(entries, RunOptions{}, 1);
    scripted_server_finish(one);
    EXPECT_EQ(result.outcome, ConnectOutcome::kConnectionLost);
    EXPECT_FALSE(result.server);
    EXPECT_EQ(err, "Timed out after 1 s waiting for " + scripted_server_address(one) + " to " +
                       c.awaited + ".\n");
  }
}

// After a 480 and the login, the command sent once more waits within the
// time-out too.
TEST_F(LoginExchangeTest, ACommandSentAgainAfterTheLoginTimesOut) {
  // Greeting and login, then a GROUP answered with 480, a second login, and the repeated GROUP,
  // which is read but never answered.
  scripted_server_start(server, joined({{send_step("200 ready\r\n")}, login_steps(),
                                        {read_line_step(), send_step("480 login first\r\n")},
                                        login_steps(), {read_line_step()}}));
  ConnectResult connected = connect(config(), RunOptions{}, 1);
  ASSERT_EQ(connected.outcome, ConnectOutcome::kConnected) << err;
  int32_t first = 0, last = 0;
  CaptureStderr();
  EXPECT_EQ(nntp_group(*connected.server, "alt.test", &first, &last),
            GroupOutcome::kConnectionFailed);
  // The message must name GROUP, not AUTHINFO PASS: what is awaited has to be set again when the
  // command is repeated after the login.
  EXPECT_EQ(GetCapturedStderr(), "Timed out after 1 s waiting for " +
                                     scripted_server_address(server) + " to answer GROUP alt.test.\n");
  nntp_quit(*connected.server);
  // QUIT is absent: the script ends by reading the repeated GROUP, and a connection that timed out
  // behaves like a lost one.
  EXPECT_EQ(transcript(), kLogin + "GROUP alt.test\r\n" + kLogin + "GROUP alt.test\r\n");
}

// A command that draws 480 is answered with the login and sent once more;
// a second 480 is the reply to go by.
TEST_F(LoginExchangeTest, AuthenticationRequiredMidSessionIsAnsweredOnce) {
  const std::vector<ScriptStep> greeted = {send_step("200 ready\r\n")};
  const ScriptStep wants_login = send_step("480 authentication required\r\n");
  // Three commands follow the first login, and each draws a 480 and a new login. GROUP alt.test
  // then gets 211, GROUP alt.other gets a second 480, and POST gets 340, so that the article can
  // follow.
  scripted_server_start(
      server, joined({greeted, login_steps(), {read_line_step(), wants_login}, login_steps(),
                      {read_line_step(), send_step("211 3 1 3 alt.test\r\n")},
                      {read_line_step(), wants_login}, login_steps(), {read_line_step(), wants_login},
                      {read_line_step(), wants_login}, login_steps(),
                      {read_line_step(), send_step("340 go ahead\r\n"), read_article_step(),
                       send_step("240 posted\r\n"), read_line_step()}}));
  ConnectResult connected = connect(config());
  ASSERT_EQ(connected.outcome, ConnectOutcome::kConnected) << err;
  int32_t first = 0, last = 0;
  EXPECT_EQ(nntp_group(*connected.server, "alt.test", &first, &last), GroupOutcome::kSelected);
  // "211 3 1 3" gives count, first and last, so last is 3; the numbers must come from the reply to
  // the repeated command, not from the 480 before it.
  EXPECT_EQ(last, 3);
  CaptureStderr();
  // The second 480 must not start another login, which would go on without end against a server
  // that keeps asking. It is handed to GROUP's own judgement, which makes it kUnavailable.
  EXPECT_EQ(nntp_group(*connected.server, "alt.other", &first, &last), GroupOutcome::kUnavailable);
  EXPECT_EQ(GetCapturedStderr(), "480 authentication required: alt.other\n");
  // The text is 17 bytes long: 11 for the header line, 1 for the empty line and 5 for "body", line
  // ends included.
  EXPECT_EQ(nntp_post(*connected.server, "Subject: x\n\nbody\n", 17), PostOutcome::kAccepted);
  nntp_quit(*connected.server);
  // Four logins in all, one after the greeting and one for each command. The article appears once,
  // after the second POST, because the 480 came before any of it was sent.
  EXPECT_EQ(transcript(), kLogin + "GROUP alt.test\r\n" + kLogin + "GROUP alt.test\r\n" +
                              "GROUP alt.other\r\n" + kLogin + "GROUP alt.other\r\n" + "POST\r\n" +
                              kLogin + "POST\r\nSubject: x\r\n\r\nbody\r\n.\r\nQUIT\r\n");
}

TEST_F(LoginExchangeTest, AuthenticationRequiredWithoutALoginSaysSo) {
  scripted_server_start(server, {send_step("200 ready\r\n"), read_line_step(),
                                 send_step("480 authentication required\r\n"), read_line_step()});
  // These entries leave out the authfile, so the connection is set up without a login and the 480
  // cannot be answered.
  ConnectResult connected = connect({{"newsserver", scripted_server_address(server)}});
  ASSERT_EQ(connected.outcome, ConnectOutcome::kConnected) << err;
  int32_t first = 0, last = 0;
  CaptureStderr();
  EXPECT_EQ(nntp_group(*connected.server, "alt.test", &first, &last), GroupOutcome::kUnavailable);
  // Two messages from two places: the retry says why it did not log in, then GROUP reports the 480
  // that was left in the reply.
  EXPECT_EQ(GetCapturedStderr(),
            "The news server asks for a login, and kelvo.cfg names no authfile.\n"
            "480 authentication required: alt.test\n");
  nntp_quit(*connected.server);
  EXPECT_EQ(transcript(), "GROUP alt.test\r\nQUIT\r\n");
}

TEST_F(LoginExchangeTest, RefusedSecondLoginFailsTheCommand) {
  // The second login gets as far as the password and is then refused with 481. The last step reads
  // the QUIT.
  scripted_server_start(
      server, joined({{send_step("200 ready\r\n")}, login_steps(),
                      {read_line_step(), send_step("480 again\r\n"), read_line_step(),
                       send_step("381 password\r\n"), read_line_step(),
                       send_step("481 not any more\r\n"), read_line_step()}}));
  ConnectResult connected = connect(config());
  ASSERT_EQ(connected.outcome, ConnectOutcome::kConnected) << err;
  int32_t first = 0, last = 0;
  CaptureStderr();
  // The retry returns -1 for a refused login as it does for a lost connection, so GROUP reports
  // kConnectionFailed although the server is still there. The QUIT in the transcript shows that
  // the connection itself still works.
  EXPECT_EQ(nntp_group(*connected.server, "alt.test", &first, &last),
            GroupOutcome::kConnectionFailed);
  // Only the refused login is reported; the 480 that led to it is not mentioned.
  EXPECT_EQ(GetCapturedStderr(), "The news server refused the login of sysop: 481 not any more\n");
  nntp_quit(*connected.server);
  EXPECT_EQ(transcript(), kLogin + "GROUP alt.test\r\n" + kLogin + "QUIT\r\n");
}

// The dialogue (commands from -vv, replies from -vvv) and the log at -lll
// show the login, never the password.
TEST_F(LoginExchangeTest, DialogueShowsEverythingButThePassword) {
  scripted_server_start(server, joined({{send_step("200 ready\r\n")}, login_steps(), {read_line_step()}}));
  RunOptions options;
  // The level is needed twice: in the options for the connection, and in console_start below for
  // what standard output shows.
  options.verbose = 4;
  options.log_level = 4;
  log_open(dir.file("kelvo.log"), "kelvo");
  console_start(stdout, false, options.verbose);
  ConnectResult connected = connect(config(), options);
  // Puts the console back to silence, so that the QUIT below and the tests that run later print no
  // dialogue.
  console_start(stdout, false, 0);
  ASSERT_EQ(connected.outcome, ConnectOutcome::kConnected) << err;
  nntp_quit(*connected.server);
  // The log has to be closed before it is read back further down.
  log_close();
  EXPECT_EQ(out, "Connecting to " + scripted_server_address(server) +
                     "...\n<<< 200 ready\n>>> AUTHINFO USER sysop\n<<< 381 password please\n"
                     ">>> AUTHINFO PASS ********\n<<< 281 welcome\n");
  std::string log = testing_support::read_file(dir.file("kelvo.log"));
  EXPECT_THAT(log, HasSubstr(" Req: AUTHINFO USER sysop\n"));
  EXPECT_THAT(log, HasSubstr(" Req: AUTHINFO PASS ********\n"));
  // The blank before the line end comes from the empty third argument that dialogue_received
  // passes to log_event; the Req: lines have their argument in that place.
  EXPECT_THAT(log, HasSubstr(" Rcv: 281 welcome \n"));
  for (const std::string& written : {out, err, log})
    EXPECT_EQ(written.find(kPassword), std::string::npos) << written;
  // The server did receive the real password, so the masking concerns what is shown and not what
  // is sent.
  EXPECT_EQ(transcript(), kLogin + "QUIT\r\n");
}

}  // namespace
