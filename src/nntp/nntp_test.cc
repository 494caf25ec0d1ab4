#include "nntp/nntp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "nntp/testing/scripted_server.h"
#include "nntp/socket.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Runs the whole connect path, from looking up the host setting to judging the greeting, and keeps
// just the connection from the result. A null pointer is how the tests see a failed connect or a
// refused greeting. Tests of silence pass a timeout of 1 so that they wait one second, not the
// default.
std::unique_ptr<NewsConnection> connect_to(const ConfigList& config,
                                           int32_t timeout = kDefaultTimeoutSeconds) {
  return nntp_connect(news_server_setting(config, timeout), RunOptions{}).server;
}

// Holds one server and the configuration that points at it. Tests that need a fresh server per
// case create a local one and overwrite config, leaving the member server unstarted.
struct NntpExchangeTest : ::testing::Test {
  ScriptedServer server;
  ConfigList config;

  void SetUp() override {
    // Both variables are cleared before each test because the environment can supply the news
    // host. A value inherited from the shell would otherwise decide the tests that configure no
    // host.
    unsetenv("NEWSSERVER");
    unsetenv("NNTPSERVER");
  }

  void start(std::vector<ScriptStep> script) {
    // The server is started before its address is asked for, and config is filled last from that
    // address. A test that wants another configuration has to assign it after this call.
    scripted_server_start(server, std::move(script));
    config = {{"newsserver", host()}};
  }
  std::string host() const { return scripted_server_address(server); }
  std::string transcript() {
    // Finishing the server comes before reading its transcript, so a test calls this after the
    // client has sent its last command. When the script ends with a line read, that line is
    // normally the QUIT.
    scripted_server_finish(server);
    return server.transcript;
  }
  // A connection past a 200 greeting, with the "Connecting" line swallowed.
  std::unique_ptr<NewsConnection> connect_quietly(int32_t timeout = kDefaultTimeoutSeconds) {
    // Only stdout is captured here, and Google Test permits one capture per stream at a time. A
    // caller may therefore hold a stderr capture open across this call, as the time-out tests do,
    // but not one of stdout.
    CaptureStdout();
    std::unique_ptr<NewsConnection> connection = connect_to(config, timeout);
    GetCapturedStdout();
    return connection;
  }
};

// A loopback port on which nothing listens.
uint16_t free_port() {
  // The address is bound with port 0, which makes the kernel choose an unused port; getsockname
  // then reads the choice back into the same structure. After the close nothing reserves the
  // number, so the caller uses it at once.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// The exchange up to the article: greeting, POST, the go-ahead.
std::vector<ScriptStep> post_script(std::vector<ScriptStep> after_go_ahead) {
  // The first read consumes the POST line. The steps passed in start where the client begins
  // sending the article, so they usually open with an article read.
  std::vector<ScriptStep> script = {send_step("200 ready\r\n"), read_line_step(),
                                    send_step("340 send article\r\n")};
  script.insert(script.end(), after_go_ahead.begin(), after_go_ahead.end());
  return script;
}

TEST_F(NntpExchangeTest, Greeting200HandsOverTheConnection) {
  // The closing read step takes the QUIT line, which is how it gets into the transcript.
  start({send_step("200 news.example ready (posting ok)\r\n"), read_line_step()});
  CaptureStdout();
  std::unique_ptr<NewsConnection> connection = connect_to(config);
  EXPECT_EQ(GetCapturedStdout(), "Connecting to " + host() + "...\n");
  ASSERT_NE(connection, nullptr);
  nntp_quit(*connection);
  EXPECT_EQ(transcript(), "QUIT\r\n");
}

TEST_F(NntpExchangeTest, Greeting201WarnsAndPostDrawsBothErrorLines) {
  // A 201 greeting still yields a usable connection, and POST is still sent despite the warning.
  // The 440 then stops the exchange before the article, so the transcript holds the two commands
  // and no text.
  start({send_step("201 news.example ready (no posting)\r\n"), read_line_step(),
         send_step("440 Posting not permitted\r\n"), read_line_step()});
  CaptureStdout();
  std::unique_ptr<NewsConnection> connection = connect_to(config);
  EXPECT_EQ(GetCapturedStdout(), "Connecting to " + host() +
                                     "...\nThis machine does not have permission to post articles.\n");
  ASSERT_NE(connection, nullptr);
  CaptureStderr();
  // 17 is the length of the text: 10 characters of subject, two line feeds, 4 of body and a final
  // line feed.
  EXPECT_EQ(nntp_post(*connection, "Subject: x\n\nbody\n", 17), PostOutcome::kServerRefused);
  EXPECT_EQ(GetCapturedStderr(), "You cannot post to this server.\n440 Posting not permitted\n");
  nntp_quit(*connection);
  EXPECT_EQ(transcript(), "POST\r\nQUIT\r\n");
}

// Refusal shows as a null connection. Each case also checks the notice printed after the
// "Connecting" line.
TEST_F(NntpExchangeTest, RefusedGreetingsGiveMinusOne) {
  struct GreetingCase {
    const char* greeting;
    const char* notice;  // %s stands for the host
  };
  // A greeting without a leading number counts as code 0, and one too large for an int is held at
  // 2147483647, so both fall under the unexpected codes and not under a success.
  const GreetingCase cases[] = {
      {"502 You have no permission to talk.\r\n",
       "This machine does not have permission to use the news server.\n"},
      {"400 Service temporarily unavailable\r\n", "Unexpected response code 400 from %s news server\n"},
      {"hello there\r\n", "Unexpected response code 0 from %s news server\n"},
      {"\r\n", "Unexpected response code 0 from %s news server\n"},
      {"99999999999 big\r\n", "Unexpected response code 2147483647 from %s news server\n"},
  };
  for (const GreetingCase& c : cases) {
    // Every greeting gets its own server, and config is redirected to it. The address has to be
    // known before the expected notice can be built.
    ScriptedServer one;
    scripted_server_start(one, {send_step(c.greeting)});
    std::string address = scripted_server_address(one);
    config = {{"newsserver", address}};
    std::string notice = c.notice;
    // The port is chosen at run time, so the host is filled in here. The notice for 502 has no
    // placeholder and stays as it is.
    if (size_t at = notice.find("%s"); at != std::string::npos) notice.replace(at, 2, address);
    CaptureStdout();
    EXPECT_EQ(connect_to(config), nullptr) << c.greeting;
    EXPECT_EQ(GetCapturedStdout(), "Connecting to " + address + "...\n" + notice) << c.greeting;
    scripted_server_finish(one);
    EXPECT_EQ(one.transcript, "") << c.greeting;
  }
}

TEST_F(NntpExchangeTest, GreetingThatNeverArrivesStillGivesTheSocket) {
  // The 15 bytes sent lack a line end, so the greeting never becomes a complete line. The
  // connection is handed over all the same, and a caller learns of the loss from a later command.
  start({send_step("200 half a gree"), close_step()});
  std::unique_ptr<NewsConnection> connection = connect_quietly();
  ASSERT_NE(connection, nullptr);
  // The partial greeting has been dropped from the buffer; left there, it could be read as the
  // start of a later reply.
  EXPECT_EQ(connection->received.unread, 0u);
  nntp_quit(*connection);
}

// A time-out ends the wait and leaves the connection failing at once, as
// a lost one would: the next command does not wait a second time.
TEST_F(NntpExchangeTest, AGreetingThatDoesNotComeTimesOut) {
  // With an empty script the server sends no greeting, which makes the client's one-second limit
  // run out.
  start({});
  // The capture spans both the connect and the GROUP command. Expecting a single message therefore
  // also proves that the failed command prints nothing more.
  CaptureStderr();
  std::unique_ptr<NewsConnection> connection = connect_quietly(1);
  ASSERT_NE(connection, nullptr);
  int32_t first = 0, last = 0;
  EXPECT_EQ(nntp_group(*connection, "alt.test", &first, &last), GroupOutcome::kConnectionFailed);
  EXPECT_EQ(GetCapturedStderr(),
            "Timed out after 1 s waiting for " + host() + " to send its greeting.\n");
  nntp_quit(*connection);
  EXPECT_EQ(transcript(), "");
}

// A listening socket whose backlog is full: the kernel drops a further
// SYN, so a connect to it waits for an answer that does not come.
struct Blackhole {
  int listener = -1;
  std::vector<int> queued;  // the connections that fill the backlog
  uint16_t port = 0;

  // Opens the listener on a port chosen by the kernel, then makes connections that are never
  // accepted until one fails to complete. From then on the port leaves a new connect unanswered.
  Blackhole() {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener, reinterpret_cast<sockaddr*>(&address), length);
    // The smallest backlog is asked for, but the kernel decides how many connections really fit.
    // That is why the loop below probes for the limit and does not assume a number.
    listen(listener, 0);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    for (int i = 0; i < 8; ++i) {
      // The sockets are non-blocking because the connect that finds the queue full would otherwise
      // hang the constructor itself.
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(fd, reinterpret_cast<sockaddr*>(&address), length);
      pollfd entry{fd, POLLOUT, 0};
      // A finished connect makes the socket writable, so poll returns 1. A result of 0 after 200
      // ms means the handshake got no answer and the backlog is taken as full.
      bool made = poll(&entry, 1, 200) == 1;
      // The descriptor is stored before the result is looked at, so the destructor also closes the
      // one whose connect is still pending.
      queued.push_back(fd);
      if (!made) return;
    }
  }
  // The queued connections must stay open for the object's whole life, since they are what keeps
  // the backlog full.
  ~Blackhole() {
    for (int fd : queued) close(fd);
    close(listener);
  }
};

TEST_F(NntpExchangeTest, AConnectThatIsNotAnsweredTimesOut) {
  Blackhole blackhole;
  const std::string address = "127.0.0.1:" + std::to_string(blackhole.port);
  config = {{"newsserver", address}};
  // Two messages are expected in this order: the time-out names what was awaited, then the general
  // connect failure follows. The result is null here, unlike a time-out on the greeting, which
  // leaves a connection object.
  CaptureStderr();
  EXPECT_EQ(connect_quietly(1), nullptr);
  EXPECT_EQ(GetCapturedStderr(), "Timed out after 1 s waiting for " + address +
                                     " to accept the connection.\nCouldn't connect to " + address +
                                     " news server, try again later.\n");
}

TEST_F(NntpExchangeTest, GreetingAndRepliesOneByteAtATime) {
  // Replies split over many reads must be gathered up to their line end before they are judged.
  // Taking the first read as a whole reply would see just "2".
  start({send_slowly_step("200 slow server\r\n"), read_line_step(),
         send_slowly_step("211 50 300 349 alt.test\r\n"), read_line_step()});
  std::unique_ptr<NewsConnection> connection = connect_quietly();
  ASSERT_NE(connection, nullptr);
  int32_t first = 0, last = 0;
  EXPECT_EQ(nntp_group(*connection, "alt.test", &first, &last), GroupOutcome::kSelected);
  EXPECT_EQ(first, 300);
  EXPECT_EQ(last, 349);
  nntp_quit(*connection);
  EXPECT_EQ(transcript(), "GROUP alt.test\r\nQUIT\r\n");
}

TEST_F(NntpExchangeTest, NoNewsHostIsSaidAndEndsTheJobsThatNeedIt) {
  CaptureStderr();
  ConnectResult connected = nntp_connect(news_server_setting({}, kDefaultTimeoutSeconds), RunOptions{});
  EXPECT_EQ(GetCapturedStderr(),
            "Set the NEWSSERVER environment variable or config file keyword to the news host.\n");
  EXPECT_EQ(connected.server, nullptr);
  EXPECT_EQ(connected.outcome, ConnectOutcome::kNoNewsHost);
  EXPECT_EQ(nntp_connect_failure_outcome(connected.outcome), JobOutcome::kBadSetting);
  EXPECT_EQ(nntp_connect_failure_outcome(ConnectOutcome::kUnreachable), JobOutcome::kUnfinished);
}

// Both failures give a null connection but differ in how far they get. A closed port fails after
// the "Connecting" line, while a malformed host is rejected before it.
TEST_F(NntpExchangeTest, UnreachableOrMalformedHostGivesMinusOne) {
  std::string address = "127.0.0.1:" + std::to_string(free_port());
  config = {{"newsserver", address}};
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(connect_to(config), nullptr);
  EXPECT_EQ(GetCapturedStderr(), "Couldn't connect to " + address + " news server, try again later.\n");
  EXPECT_EQ(GetCapturedStdout(), "Connecting to " + address + "...\n");

  // Port 99999 is above 65535, the largest TCP port, so the setting is refused as text and stdout
  // stays empty.
  config = {{"newsserver", std::string("127.0.0.1:99999")}};
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(connect_to(config), nullptr);
  EXPECT_EQ(GetCapturedStderr(), "The news host 127.0.0.1:99999 is not a host, host:port or [address]:port.\n");
  EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(NntpExchangeTest, EnvironmentGivesTheHostWhenTheConfigurationHasNone) {
  start({send_step("200 ready\r\n"), read_line_step()});
  // The keyword is present but has no value, which must count as no host and let the environment
  // decide. The assignment follows start because start fills config with the server's address.
  config = {{"newsserver", std::nullopt}};
  setenv("NNTPSERVER", host().c_str(), 1);
  std::unique_ptr<NewsConnection> connection = connect_quietly();
  ASSERT_NE(connection, nullptr);
  nntp_quit(*connection);
  // The variable belongs to the whole process, so it is removed again for later tests. If an
  // assertion returns early, SetUp clears it before the next test of this fixture.
  unsetenv("NNTPSERVER");
  EXPECT_EQ(transcript(), "QUIT\r\n");
}

TEST_F(NntpExchangeTest, GroupSelectedOrRefused) {
  // After the first valid reply come a refusal, a reply with too few numbers, a lone digit, a last
  // number beyond 32 bits and an overlong line. The closing valid reply shows that the client is
  // still in step with the server.
  start({send_step("200 ready\r\n"), read_line_step(), send_step("211 50 300 349 alt.test\r\n"),
         read_line_step(), send_step("411 No such group alt.none\r\n"), read_line_step(),
         send_step("211 50 300\r\n"), read_line_step(), send_step("2\r\n"), read_line_step(),
         send_step("211 1 2 99999999999\r\n"), read_line_step(),
         send_step("211 7 " + std::string(10000, '9') + "\r\n"), read_line_step(),
         send_step("211 1 2 3 alt.test\r\n"), read_line_step()});
  std::unique_ptr<NewsConnection> connection = connect_quietly();
  ASSERT_NE(connection, nullptr);
  int32_t first = 0, last = 0;
  EXPECT_EQ(nntp_group(*connection, "alt.test", &first, &last), GroupOutcome::kSelected);
  EXPECT_EQ(first, 300);
  EXPECT_EQ(last, 349);

  CaptureStderr();
  EXPECT_EQ(nntp_group(*connection, "alt.none", &first, &last), GroupOutcome::kRefused);
  EXPECT_EQ(GetCapturedStderr(), "411 No such group alt.none: alt.none\n");
  // These replies begin like a success but do not carry three numbers that fit, so they are
  // refused and echoed with the group name. The order must match the script above.
  for (const char* reply : {"211 50 300", "2", "211 1 2 99999999999"}) {
    CaptureStderr();
    EXPECT_EQ(nntp_group(*connection, "alt.odd", &first, &last), GroupOutcome::kRefused) << reply;
    EXPECT_EQ(GetCapturedStderr(), std::string(reply) + ": alt.odd\n");
  }
  // A reply longer than the response buffer: its first piece is judged,
  // and the rest of it is not taken for the next reply.
  CaptureStderr();
  EXPECT_EQ(nntp_group(*connection, "alt.long", &first, &last), GroupOutcome::kRefused);
  // The reply is 10006 characters long, and the first 8191 of them are echoed. The suffix adds 11,
  // giving 8202. The remaining 1815 have to be discarded, or the next GROUP would read them as its
  // answer.
  EXPECT_EQ(GetCapturedStderr().size(), 8191u + std::string(": alt.long\n").size());
  // The range from the first successful selection survives all the refusals, so callers can rely
  // on the outputs changing on success alone.
  EXPECT_EQ(first, 300);
  EXPECT_EQ(last, 349);
  EXPECT_EQ(nntp_group(*connection, "alt.test", &first, &last), GroupOutcome::kSelected);
  // In "211 1 2 3" the count comes first, so the range is 2 to 3.
  EXPECT_EQ(first, 2);
  EXPECT_EQ(last, 3);
  nntp_quit(*connection);
  scripted_server_finish(server);
}

TEST_F(NntpExchangeTest, GroupReplyCutByAClosedConnectionGivesZeroQuietly) {
  start({send_step("200 ready\r\n"), read_line_step(), send_step("211 50 30"), close_step()});
  std::unique_ptr<NewsConnection> connection = connect_quietly();
  ASSERT_NE(connection, nullptr);
  // The value -7 is a marker that shows whether the output was written. The cut reply "211 50 30"
  // could pass for a shortened range, but without its line end it is not parsed.
  int32_t first = -7, last = -7;
  CaptureStderr();
  EXPECT_EQ(nntp_group(*connection, "alt.test", &first, &last), GroupOutcome::kConnectionFailed);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(first, -7);
  EXPECT_EQ(connection->received.unread, 0u);
  nntp_quit(*connection);
}

// One article as the caller passes it and as the server must receive it; the name identifies the
// case in a failure message.
struct PostCase {
  std::string name;
  std::string text;
  std::string wire;  // what follows "POST\r\n"
};

TEST_F(NntpExchangeTest, ArticleGoesOutWithCrLfDoubledDotsAndTheEndMark) {
  // The end mark is added even to an empty text, and a missing final line feed is made up for.
  // Text is taken in pieces of at most 8191 characters, each sent as its own line: 8191 p and 10 q
  // leave as two lines. A dot that lands at the start of such a piece is doubled too, since the
  // server sees it at the start of a line.
  const std::vector<PostCase> cases = {
      {"four lines", "one\ntwo\n.three\nfour\n", "one\r\ntwo\r\n..three\r\nfour\r\n.\r\n"},
      {"single dot", "a\n.\nb\n", "a\r\n..\r\nb\r\n.\r\n"},
      {"no final LF", "a\nlast", "a\r\nlast\r\n.\r\n"},
      {"empty", "", ".\r\n"},
      {"empty lines", "\n\n", "\r\n\r\n.\r\n"},
      {"dots", "..\n...x\n", "...\r\n....x\r\n.\r\n"},
      {"long line in pieces", std::string(8191, 'p') + std::string(10, 'q') + "\n",
       std::string(8191, 'p') + "\r\n" + std::string(10, 'q') + "\r\n.\r\n"},
      {"dot at a piece start", std::string(8191, 'p') + ".q\n",
       std::string(8191, 'p') + "\r\n..q\r\n.\r\n"},
  };
  for (const PostCase& c : cases) {
    ScriptedServer one;
    scripted_server_start(one, post_script({read_article_step(), send_step("240 Article posted\r\n"),
                                            read_line_step()}));
    config = {{"newsserver", scripted_server_address(one)}};
    std::unique_ptr<NewsConnection> connection = connect_quietly();
    ASSERT_NE(connection, nullptr) << c.name;
    EXPECT_EQ(nntp_post(*connection, c.text.c_str(), c.text.size()), PostOutcome::kAccepted) << c.name;
    nntp_quit(*connection);
    scripted_server_finish(one);
    EXPECT_EQ(one.transcript, "POST\r\n" + c.wire + "QUIT\r\n") << c.name;
  }
}

TEST_F(NntpExchangeTest, LargeArticleArrivesByteForByte) {
  std::string text, wire;
  // Builds about 1.8 million bytes, so the article cannot depend on fitting into one buffer or one
  // write. Every seventh line starts with a dot and lengths run from 0 to 89. For i = 7 the text
  // line is a dot and seven h, and the wire line has two dots before them.
  for (int i = 0; i < 40000; ++i) {
    std::string line = (i % 7 == 0 ? "." : "") + std::string(i % 90, static_cast<char>('a' + i % 26));
    text += line + "\n";
    wire += (i % 7 == 0 ? "." : "") + line + "\r\n";
  }
  start(post_script({read_article_step(), send_step("240 Article posted\r\n"), read_line_step()}));
  std::unique_ptr<NewsConnection> connection = connect_quietly();
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(nntp_post(*connection, text.c_str(), text.size()), PostOutcome::kAccepted);
  nntp_quit(*connection);
  EXPECT_EQ(transcript(), "POST\r\n" + wire + ".\r\nQUIT\r\n");
}

TEST_F(NntpExchangeTest, TextEndsAtItsLengthOrAtANulByte) {
  // The line read that ends the first post takes the second POST command, because both posts use
  // the same connection. The later steps then answer it with a new go-ahead.
  start(post_script({read_article_step(), send_step("240 ok\r\n"), read_line_step(),
                     send_step("340 go\r\n"), read_article_step(), send_step("240 ok\r\n"),
                     read_line_step()}));
  std::unique_ptr<NewsConnection> connection = connect_quietly();
  ASSERT_NE(connection, nullptr);
  const char with_nul[] = "one\ntw\0o\nthree\n";
  // The size is taken from the array because strlen would stop at the embedded NUL. Sending stops
  // there as well: "tw" still goes out as a line, the rest is dropped, and the end mark completes
  // the article.
  EXPECT_EQ(nntp_post(*connection, with_nul, sizeof with_nul - 1), PostOutcome::kAccepted);
  // A length of 5 covers "one", its line feed and "t", so the rest of the second line is not sent.
  EXPECT_EQ(nntp_post(*connection, "one\ntwo\n", 5), PostOutcome::kAccepted);
  nntp_quit(*connection);
  EXPECT_EQ(transcript(), "POST\r\none\r\ntw\r\n.\r\nPOST\r\none\r\nt\r\n.\r\nQUIT\r\n");
}

TEST_F(NntpExchangeTest, RefusalsLeaveTheConnectionUsable) {
  // The first two replies refuse POST itself, so no article read follows them. The other four give
  // the go-ahead first and then judge the article.
  start({send_step("200 ready\r\n"), read_line_step(), send_step("440 Posting not allowed\r\n"),
         read_line_step(), send_step("500 What?\r\n"), read_line_step(),
         send_step("340 go ahead\r\n"), read_article_step(),
         send_step("441 435 Duplicate\r\n"), read_line_step(), send_step("340 go ahead\r\n"),
         read_article_step(), send_step("437 Bad header\r\n"), read_line_step(),
         send_step("340 go ahead\r\n"), read_article_step(), send_step("441 Bad Subject\r\n"),
         read_line_step(), send_step("340 go ahead\r\n"), read_article_step(),
         send_step("240 ok\r\n"), read_line_step()});
  std::unique_ptr<NewsConnection> connection = connect_quietly();
  ASSERT_NE(connection, nullptr);
  const std::string text = "Subject: s\n\nbody\n";
  struct Expected {
    PostOutcome outcome;
    std::string err;
    std::string reply;
  };
  // The entries follow the order of the script. A duplicate prints nothing, a 437 is echoed alone,
  // and a 441 that is no duplicate gets an explanatory line before the echo.
  const Expected expected[] = {
      {PostOutcome::kServerRefused, "You cannot post to this server.\n440 Posting not allowed\n",
       "440 Posting not allowed"},
      {PostOutcome::kServerRefused, "500 What?\n", "500 What?"},
      {PostOutcome::kDuplicate, "", "441 435 Duplicate"},
      {PostOutcome::kArticleRefused, "437 Bad header\n", "437 Bad header"},
      {PostOutcome::kArticleRefused, "Article not accepted by server; not posted.\n441 Bad Subject\n",
       "441 Bad Subject"},
      {PostOutcome::kAccepted, "", "240 ok"},
  };
  for (const Expected& e : expected) {
    CaptureStderr();
    // The string starts with other content to show that each post replaces it with the server's
    // last reply, without the line end, on refusal as well as on success.
    std::string reply = "left over";
    EXPECT_EQ(nntp_post(*connection, text.c_str(), text.size(), &reply), e.outcome) << e.reply;
    EXPECT_EQ(GetCapturedStderr(), e.err);
    EXPECT_EQ(reply, e.reply);
  }
  nntp_quit(*connection);
  const std::string article = "Subject: s\r\n\r\nbody\r\n.\r\n";
  // Two bare POST lines come from the refusals before the go-ahead, when the article must not be
  // sent. The four later posts each carry it in full.
  std::string posts = "POST\r\nPOST\r\n";
  for (int i = 0; i < 4; ++i) posts += "POST\r\n" + article;
  EXPECT_EQ(transcript(), posts + "QUIT\r\n");
}

// Only the article's own refusal or a duplicate settles it; whatever else
// the server says after the article means it cannot take it now.
TEST(NntpArticlePostedReply, TellsTheArticlesFateFromTheReply) {
  struct ReplyCase {
    const char* reply;
    PostOutcome outcome;
  };
  // A 441 needs a second look, as some servers put the real code behind it. "441 435" is a
  // duplicate even with two blanks between, but "441 4350" is not, so the inner code has to match
  // as a whole number. 436 asks for a later attempt and therefore counts against the server, not
  // the article. Empty or unreadable replies fall on that side too.
  const ReplyCase cases[] = {
      {"240 article posted", PostOutcome::kAccepted},
      {"240", PostOutcome::kAccepted},
      {"441 435 Duplicate", PostOutcome::kDuplicate},
      {"441  435 duplicate article", PostOutcome::kDuplicate},
      {"435 Duplicate", PostOutcome::kDuplicate},
      {"441 4350 is not a code", PostOutcome::kArticleRefused},
      {"441 437 Bad header", PostOutcome::kArticleRefused},
      {"441 Postings to \"kelvo.readonly\" are not allowed here", PostOutcome::kArticleRefused},
      {"441", PostOutcome::kArticleRefused},
      {"437 Rejected", PostOutcome::kArticleRefused},
      {"439 Rejected", PostOutcome::kArticleRefused},
      {"436 Try again later", PostOutcome::kServerRefused},
      {"400 Service going down", PostOutcome::kServerRefused},
      {"403 Internal fault", PostOutcome::kServerRefused},
      {"440 Posting not permitted", PostOutcome::kServerRefused},
      {"480 Authentication required", PostOutcome::kServerRefused},
      {"500 What?", PostOutcome::kServerRefused},
      {"502 Permission denied", PostOutcome::kServerRefused},
      {"340 Send article", PostOutcome::kServerRefused},
      {"100 help", PostOutcome::kServerRefused},
      {"", PostOutcome::kServerRefused},
      {"garbage", PostOutcome::kServerRefused},
  };
  for (const ReplyCase& c : cases) EXPECT_EQ(nntp_article_posted_reply(c.reply), c.outcome) << c.reply;
}

TEST_F(NntpExchangeTest, ConnectionLostDuringPostIsNotARefusal) {
  // The four scripts lose the connection before the answer to POST, within it, after the article
  // and within the final reply. In the last one the code 240 has already arrived, but a reply
  // without its line end is not accepted as proof of posting.
  const std::vector<std::vector<ScriptStep>> scripts = {
      {send_step("200 ready\r\n"), read_line_step(), close_step()},
      {send_step("200 ready\r\n"), read_line_step(), send_step("34"), close_step()},
      post_script({read_article_step(), close_step()}),
      post_script({read_article_step(), send_step("240 Article pos"), close_step()}),
  };
  for (size_t i = 0; i < scripts.size(); ++i) {
    ScriptedServer one;
    scripted_server_start(one, scripts[i]);
    config = {{"newsserver", scripted_server_address(one)}};
    std::unique_ptr<NewsConnection> connection = connect_quietly();
    ASSERT_NE(connection, nullptr);
    CaptureStderr();
    // The failure is reported through the outcome alone, with nothing on stderr, so a caller that
    // wants a message has to print one.
    EXPECT_EQ(nntp_post(*connection, "a\nb\n", 4), PostOutcome::kConnectionFailed) << i;
    EXPECT_EQ(GetCapturedStderr(), "") << i;
    nntp_quit(*connection);
    scripted_server_finish(one);
  }
}

TEST_F(NntpExchangeTest, APostThatIsNotAnsweredTimesOut) {
  // Neither script closes the connection after its last read, so the client meets silence and not
  // a loss. The two waits are told apart by the wording of the message.
  const std::pair<std::vector<ScriptStep>, const char*> silences[] = {
      {{send_step("200 ready\r\n"), read_line_step()}, "answer POST"},
      {post_script({read_article_step()}), "accept the article sent with POST"},
  };
  for (const auto& [script, awaited] : silences) {
    ScriptedServer one;
    scripted_server_start(one, script);
    config = {{"newsserver", scripted_server_address(one)}};
    std::unique_ptr<NewsConnection> connection = connect_quietly(1);
    ASSERT_NE(connection, nullptr);
    CaptureStderr();
    EXPECT_EQ(nntp_post(*connection, "a\nb\n", 4), PostOutcome::kConnectionFailed) << awaited;
    EXPECT_EQ(GetCapturedStderr(), "Timed out after 1 s waiting for " +
                                       scripted_server_address(one) + " to " + awaited + ".\n");
    nntp_quit(*connection);
    scripted_server_finish(one);
  }
}

TEST(TextCursor, TakesLinesPiecesAndStopsAtNul) {
  char buffer[8];
  TextCursor cursor = text_cursor_start("ab\ncdefghijk\n\nz");
  std::vector<std::pair<int, std::string>> taken;
  int n;
  while ((n = text_cursor_line(cursor, buffer, sizeof buffer)) > 0) taken.emplace_back(n, buffer);
  EXPECT_EQ(n, 0);
  const std::vector<std::pair<int, std::string>> expected = {
      {3, "ab\n"}, {7, "cdefghi"}, {3, "jk\n"}, {1, "\n"}, {1, "z"}};
  EXPECT_EQ(taken, expected);
  EXPECT_EQ(text_cursor_line(cursor, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");

  cursor = text_cursor_start("abc");
  EXPECT_EQ(text_cursor_line(cursor, buffer, 0), 0);
  EXPECT_EQ(cursor.remaining, 3u);
  EXPECT_EQ(text_cursor_start("abcdef", 4).remaining, 4u) << "no further than the length";

  const char with_nul[] = "ab\0cd\n";
  cursor = TextCursor{with_nul, sizeof with_nul - 1};
  EXPECT_EQ(text_cursor_line(cursor, buffer, sizeof buffer), -1);
  EXPECT_STREQ(buffer, "ab");
  EXPECT_EQ(cursor.remaining, 0u);
}

TEST(ReplyParsing, CodesAndGroupNumbers) {
  // Leading blanks and a sign are accepted, text without a number gives 0, and a number too large
  // gives INT_MAX.
  const std::pair<const char*, int> codes[] = {
      {"200 ready", 200}, {"  201 no posting", 201}, {"-5 odd", -5},   {"abc", 0},
      {"", 0},            {"99999999999", INT_MAX},  {"411", 411},     {"\x01\xff", 0}};
  for (const auto& [reply, code] : codes) EXPECT_EQ(nntp_reply_code(reply), code) << reply;

  int32_t count = 0, first = 0, last = 0;
  EXPECT_TRUE(nntp_parse_group_reply("211 50 300 349 alt.test", &count, &first, &last));
  EXPECT_EQ(count, 50);
  EXPECT_EQ(first, 300);
  EXPECT_EQ(last, 349);
  // Negative numbers and the largest 32-bit value are valid. One more, 2147483648 in the list
  // below, makes the whole reply fail and is not clamped as a reply code would be.
  EXPECT_TRUE(nntp_parse_group_reply("211 0 -1 2147483647", &count, &first, &last));
  EXPECT_EQ(first, -1);
  EXPECT_EQ(last, INT32_MAX);
  for (const char* bad : {"", "2", "211", "211 ", "211 1 2", "211 a b c", "211 1 2 2147483648"})
    EXPECT_FALSE(nntp_parse_group_reply(bad, &count, &first, &last)) << bad;
}

TEST(ReplyParsing, TheClassIsTheFirstCharacter) {
  // The class comes from the very first character, so a lone "2" counts as completed while a
  // leading blank or a 6 gives no class.
  const std::pair<const char*, ReplyClass> classes[] = {
      {"100 help follows", ReplyClass::kInformation},
      {"211 1 1 1 alt.test", ReplyClass::kCompleted},
      {"2", ReplyClass::kCompleted},
      {"340 send it", ReplyClass::kContinue},
      {"480 Authentication required", ReplyClass::kTransientFailure},
      {"502 No permission", ReplyClass::kPermanentFailure},
      {" 211 after a blank", ReplyClass::kNone},
      {"600 beyond the classes", ReplyClass::kNone},
      {"", ReplyClass::kNone},
  };
  for (const auto& [reply, kind] : classes) EXPECT_EQ(nntp_classify_reply(reply).kind, kind) << reply;
  // The code is read separately and does skip blanks, so a reply can have a known code without
  // having a class. A number with no named code is still kept as its value.
  EXPECT_EQ(nntp_classify_reply("  201 no posting").code, ReplyCode::kReadyNoPosting);
  EXPECT_EQ(static_cast<int>(nntp_classify_reply("99999999999").code), INT_MAX);
}

TEST(ReplyParsing, WhatAnAnswerToArticleMeans) {
  // The request was for article 101. A success that names another number, 0 included, means the
  // replies no longer match the requests, whereas one with no number is accepted. The blank before
  // 423 does not matter, so that case is decided by the code. Other replies split into those that
  // leave the article unavailable and the 5xx ones, which are fatal.
  const std::pair<const char*, ArticleReply> replies[] = {
      {"220 101 <a@x> article", ArticleReply::kArticle},
      {"222 101 <a@x> body follows", ArticleReply::kArticle},
      {"220 article follows", ArticleReply::kArticle},
      {"220 102 <b@x> article", ArticleReply::kOutOfStep},
      {"220 0 <a@x> article", ArticleReply::kOutOfStep},
      {"211 2 101 102 alt.test", ArticleReply::kOutOfStep},
      {"423 No such article number", ArticleReply::kNotFound},
      {"430 No such article", ArticleReply::kNotFound},
      {" 423 after a blank", ArticleReply::kNotFound},
      {"412 No newsgroup selected", ArticleReply::kUnavailable},
      {"400 Service going down", ArticleReply::kUnavailable},
      {"100 odd", ArticleReply::kUnavailable},
      {"340 odd", ArticleReply::kUnavailable},
      {"", ArticleReply::kUnavailable},
      {"503 Program fault", ArticleReply::kFatal},
      {"500 What?", ArticleReply::kFatal},
  };
  for (const auto& [reply, meaning] : replies)
    EXPECT_EQ(nntp_article_reply(reply, 101), meaning) << reply;
}

TEST(WireLine, DoublesALeadingDotAndEndsWithCrLf) {
  const std::pair<std::string, std::string> lines[] = {
      {"", "\r\n"}, {".", "..\r\n"}, {"..", "...\r\n"}, {"a.b", "a.b\r\n"}, {" .x", " .x\r\n"}};
  for (const auto& [line, wire] : lines) {
    // Existing content shows that the function appends, and that the dot check looks at the start
    // of the line and not at the start of the output.
    std::string out = "before";
    nntp_append_wire_line(out, line.data(), line.size());
    EXPECT_EQ(out, "before" + wire) << line;
  }
}

}  // namespace

namespace {

// A POST session cut after every byte the server sends: only the whole
// exchange counts as accepted, every cut as a failed connection.
TEST_F(NntpExchangeTest, PostSessionCutAtEveryByte) {
  const std::vector<std::string> replies = {"200 ready\r\n", "340 send it\r\n", "240 posted\r\n"};
  size_t total = 0;
  for (const std::string& reply : replies) total += reply.size();
  // The replies hold 11, 13 and 12 bytes, so cut runs from 0 to 36 and only 36 lets the last line
  // end through. At 35 the final reply lacks just its line feed and must still count as a failed
  // connection.
  for (size_t cut = 0; cut <= total; ++cut) {
    std::vector<ScriptStep> script;
    size_t left = cut;
    // Spends the remaining bytes reply by reply. With cut = 15 the greeting uses 11 and the
    // go-ahead is shortened to its first 4. With cut = 11 nothing is left, so the loop stops
    // before adding the read of POST.
    for (size_t i = 0; i < replies.size() && left > 0; ++i) {
      // Before the second reply the server reads the POST line, before the third the article up to
      // its end mark.
      if (i > 0) script.push_back(i == 2 ? read_article_step() : read_line_step());
      script.push_back(send_step(replies[i].substr(0, std::min(left, replies[i].size()))));
      left -= std::min(left, replies[i].size());
    }
    // A shortened session ends by closing the connection; the complete one reads QUIT instead.
    script.push_back(cut < total ? close_step() : read_line_step());
    ScriptedServer one;
    scripted_server_start(one, script);
    config = {{"newsserver", scripted_server_address(one)}};
    CaptureStdout();
    CaptureStderr();
    std::unique_ptr<NewsConnection> connection = connect_to(config);
    // Starting from the failed outcome means a cut that yields no connection at all is judged like
    // the others.
    PostOutcome outcome = PostOutcome::kConnectionFailed;
    if (connection) outcome = nntp_post(*connection, ".a\nb\n", 5);
    if (connection) nntp_quit(*connection);
    // The text is dropped, but both captures must be ended before the next round can open them
    // again.
    GetCapturedStderr();
    GetCapturedStdout();
    scripted_server_finish(one);
    EXPECT_EQ(outcome, cut == total ? PostOutcome::kAccepted : PostOutcome::kConnectionFailed) << cut;
  }
}

}  // namespace
