// The news client against the tests' INN instance: the group list through
// the kelvo binary, GROUP, and articles posted with nntp_post read back
// from the server.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>

#include "nntp/nntp.h"
#include "nntp/socket.h"
#include "settings/config.h"
#include "support/inn_server.h"
#include "support/test_support.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using namespace testing_support;

// The literal IPv4 address keeps the news_host_parse split plain, with one colon between host and
// port.
std::string inn_address() { return "127.0.0.1:" + std::to_string(inn_server_port()); }

// The process id keeps test programs running side by side apart, the clock keeps a later run with
// the same process id apart, and the counter separates two ids made within one clock tick. The ids
// must differ, since the server answers a repeated one as a duplicate.
std::string unique_message_id() {
  static int counter = 0;
  auto now = std::chrono::system_clock::now().time_since_epoch().count();
  return "<nntp" + std::to_string(getpid()) + "x" + std::to_string(now) + "x" +
         std::to_string(++counter) + "@kelvo.invalid>";
}

// Lines end in a bare LF here, because nntp_post puts CRLF on them as it sends. The empty line
// after the Message-ID ends the headers, and body_of looks for that same line.
std::string article_text(const std::string& group, const std::string& message_id,
                         const std::string& body) {
  return "Newsgroups: " + group + "\nFrom: client.test@kelvo.invalid\nSubject: News client test\n" +
         "Message-ID: " + message_id + "\n\n" + body;
}

// Cuts at the first empty line, so empty lines further down stay part of the body. Text without an
// empty line gives an empty body.
std::string body_of(const std::string& article) {
  size_t blank = article.find("\n\n");
  return blank == std::string::npos ? "" : article.substr(blank + 2);
}

struct InnClientTest : ::testing::Test {
  void SetUp() override {
    unsetenv("NEWSSERVER");
    unsetenv("NNTPSERVER");
    config = {{"newsserver", inn_address()}};
  }

  // Swallows the "Connecting to" line that nntp_connect prints, which would otherwise mix with the
  // test output. The result is null when the connection fails, so a test has to assert on it
  // before using it.
  std::unique_ptr<NewsConnection> connect_quietly() {
    CaptureStdout();
    std::unique_ptr<NewsConnection> connection =
        nntp_connect(news_server_setting(config, kDefaultTimeoutSeconds), RunOptions{}).server;
    GetCapturedStdout();
    return connection;
  }

  ConfigList config;
};

TEST_F(InnClientTest, GroupListOfTheProgramHoldsTheServersGroups) {
  TempDir dir;
  write_file(dir.file("kelvo.cfg"), "newsserver " + inn_address() + "\n");
  ProgramResult result =
      run_program({KELVO_BINARY, "-a"}, dir.path, {{"MAILGATE", dir.path}, {"NEWSSERVER", kUnset}});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  std::string list = read_file(dir.file("newsrc.all"));
  // Every group takes one LF-ended line in the file, so the LF count is the number the summary
  // must name.
  size_t listed = static_cast<size_t>(std::count(list.begin(), list.end(), '\n'));
  std::string lead = "Kelvo 0.34\nConnecting to " + inn_address() + "...\nGot newsrc.all\n" +
                     "Summary: group list " + std::to_string(listed) + " groups, ";
  // The comparison stops after the group count, because what follows in the summary varies from
  // run to run; its end is checked apart.
  EXPECT_EQ(result.out.substr(0, lead.size()), lead) << result.out;
  EXPECT_EQ(result.out.substr(result.out.size() - 3), " s\n") << result.out;
  // The LF in front pins the name to the start of a line. The 0 matches just the first digit of
  // the next field, so a number padded with zeros passes too.
  for (const char* line : {"kelvo.test 0", "kelvo.readonly 0", "kelvo.moderated 0"})
    EXPECT_NE(list.find(std::string("\n") + line), std::string::npos) << line << "\n" << list;
  EXPECT_NE(list.find(" n\n"), std::string::npos);
  EXPECT_NE(list.find(" m\n"), std::string::npos);
  // The CRs and the lone dot that ends a multi-line reply belong to the wire and must not reach
  // the file.
  EXPECT_EQ(list.find('\r'), std::string::npos);
  EXPECT_EQ(list.find("\n.\n"), std::string::npos);

  // Every line is a group, its numbers and its flag, as the server lists it.
  std::istringstream lines(list);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name, high, low, flag, extra;
    EXPECT_TRUE(fields >> name >> high >> low >> flag) << line;
    // Four reads that succeed and a fifth that fails mean exactly four fields.
    EXPECT_FALSE(fields >> extra) << line;
  }
}

TEST_F(InnClientTest, GroupOfTheServerSelectedOrRefused) {
  std::unique_ptr<NewsConnection> connection = connect_quietly();
  ASSERT_NE(connection, nullptr);
  // nntp_group writes these after a whole reply has been parsed, so a value that is still -1 would
  // show that it was not set.
  int32_t first = -1, last = -1;
  EXPECT_EQ(nntp_group(*connection, "kelvo.test", &first, &last), GroupOutcome::kSelected);
  EXPECT_GE(first, 0);
  EXPECT_GE(last, 0);
  CaptureStderr();
  // A 411 is in the 4xx class, which by itself would give kUnavailable; the code for an unknown
  // group turns it into kRefused.
  EXPECT_EQ(nntp_group(*connection, "kelvo.no-such-group", &first, &last), GroupOutcome::kRefused);
  std::string err = GetCapturedStderr();
  EXPECT_EQ(err.rfind("411 ", 0), 0u) << err;
  EXPECT_NE(err.find(": kelvo.no-such-group\n"), std::string::npos) << err;
  nntp_quit(*connection);
}

TEST_F(InnClientTest, PostedArticleReadsBackWithItsDotsAsTheyWere) {
  const std::string id = unique_message_id();
  // The lone dot matters most: sent as it stands, it would end the article there and lose the
  // lines after it. With the dot doubled it goes out as "..", and the reader takes one off again.
  const std::string body = ".starts with a dot\n..two dots\n.\nmiddle\n...\nlast line\n";
  const std::string text = article_text("kelvo.test", id, body);
  std::unique_ptr<NewsConnection> connection = connect_quietly();
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(nntp_post(*connection, text.c_str(), text.size()), PostOutcome::kAccepted);
  nntp_quit(*connection);

  InnReply back = inn_article(id);
  // Code 220 means that an article follows; without it there is no body to compare.
  ASSERT_EQ(back.code, 220) << back.line;
  EXPECT_EQ(body_of(back.text), body);
}

TEST_F(InnClientTest, LargeArticleReadsBackWhole) {
  const std::string id = unique_message_id();
  std::string body;
  // Lines of 40 to 69 characters, a dot before every fourth, make 167250 bytes, or 171000 on the
  // wire with the CRs and doubled dots. That is more than two buffers of 64 KiB, so send_article
  // has to write several times, and a line lost or cut between writes would show.
  for (int i = 0; i < 3000; ++i)
    body += (i % 4 == 0 ? "." : "") + std::string(40 + i % 30, static_cast<char>('a' + i % 26)) + "\n";
  const std::string text = article_text("kelvo.test", id, body);
  std::unique_ptr<NewsConnection> connection = connect_quietly();
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(nntp_post(*connection, text.c_str(), text.size()), PostOutcome::kAccepted);
  nntp_quit(*connection);

  InnReply back = inn_article(id);
  ASSERT_EQ(back.code, 220) << back.line;
  EXPECT_EQ(body_of(back.text), body);
}

TEST_F(InnClientTest, ServersRefusalOfAnArticleKeepsTheConnection) {
  std::unique_ptr<NewsConnection> connection = connect_quietly();
  ASSERT_NE(connection, nullptr);
  const std::string refused = article_text("kelvo.readonly", unique_message_id(), "body\n");
  CaptureStderr();
  EXPECT_EQ(nntp_post(*connection, refused.c_str(), refused.size()), PostOutcome::kArticleRefused);
  std::string err = GetCapturedStderr();
  // The explanation comes first and the server's own reply follows, as report_refusal joins them
  // for a 441.
  EXPECT_EQ(err.rfind("Article not accepted by server; not posted.\n441 ", 0), 0u) << err;

  // A second post on the same connection works only if the refused one left no unread reply
  // behind.
  const std::string id = unique_message_id();
  const std::string accepted = article_text("kelvo.test", id, "after a refusal\n");
  EXPECT_EQ(nntp_post(*connection, accepted.c_str(), accepted.size()), PostOutcome::kAccepted);
  nntp_quit(*connection);
  EXPECT_EQ(inn_article(id).code, 220);
}

// What INN really answers when an article of a Message-ID it has comes
// again: the re-post of a message after a crash relies on it.
TEST_F(InnClientTest, ARepeatedMessageIdIsADuplicateAndNotStoredAgain) {
  const std::string id = unique_message_id();
  const std::string text = article_text("kelvo.test", id, "posted twice\n");
  std::unique_ptr<NewsConnection> connection = connect_quietly();
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(nntp_post(*connection, text.c_str(), text.size()), PostOutcome::kAccepted);
  std::string reply;
  CaptureStderr();
  // The reply's own code is 441, the general posting failure; the 435 at the start of its text
  // makes it a duplicate.
  EXPECT_EQ(nntp_post(*connection, text.c_str(), text.size(), &reply), PostOutcome::kDuplicate);
  // nntp_post prints nothing for a duplicate; the outcome and the reply text carry the news to the
  // caller.
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(reply, "441 435 Duplicate");
  nntp_quit(*connection);
  EXPECT_EQ(inn_article(id).code, 220);
}

}  // namespace
