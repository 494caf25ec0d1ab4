// The inbound job against a scripted news server: the exact exchange, what
// reaches the area and newsrc, and how a lost connection is survived.
#include "inbound/inbound.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <thread>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "identity/gateway_id.h"
#include "inbound/article_lines.h"
#include "inbound/fetch_article.h"
#include "inbound/testing/test_gateway.h"
#include "msgapi/msg_format.h"
#include "msgapi/msgapi.h"
#include "msgapi/testing/area_test_support.h"
#include "msgbase/area.h"
#include "nntp/testing/scripted_server.h"
#include "settings/activity_log.h"
#include "settings/console.h"
#include "settings/job_settings.h"
#include "msgbase/testing/opened_area.h"
#include "support/test_support.h"

namespace {

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using testing_support::read_file;
using testing_support::runs_counted;
using testing_support::TempDir;
using testing_support::write_file;

using area_testing::StoredMessage;

// The area's messages, their text and control information without their
// final zero bytes.
std::vector<StoredMessage> read_area(const std::string& path, uint16_t type) {
  return area_testing::without_final_zeros(area_testing::read_area_with_api(path, type));
}

// The RFC- kludges of a control text, after the writer's own three lines.
std::string rfc_kludges(const std::string& control) {
  // Everything from the first such kludge to the end is returned, so a comparison with the result
  // also fails if something unexpected follows the RFC- kludges.
  size_t at = control.find("\x01RFC-");
  return at == std::string::npos ? "" : control.substr(at);
}

// Puts CRLF after each line, as on the wire, but doubles no leading dots: a test that wants a body
// line to begin with a dot has to write two, as in "..dot line".
std::string crlf_lines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const auto& line : lines) bytes += line + "\r\n";
  return bytes;
}

// A full reply to ARTICLE: status line, the article's lines, end mark.
std::string article_reply(int number, const std::vector<std::string>& lines) {
  return "220 " + std::to_string(number) + " <" + std::to_string(number) + "@x.invalid>\r\n" +
         crlf_lines(lines) + ".\r\n";
}

// Stores one message in the area at `path`, as another program would.
void append_message(const std::string& path, const NewMessage& message) {
  Area area = msgbase_testing::opened_area(path);
  size_t stored = 0;
  EXPECT_TRUE(area_append(area, std::span(&message, 1), &stored).ok());
  area_close(area);
}

// Five header lines, the empty line at index 5 and one line of body. Tests that need a further
// header insert it at index 5 or lower, since anything behind the empty line would be body. There
// is no Message-ID, so a test about recognising articles has to add one.
std::vector<std::string> simple_article(int number) {
  return {"Path: relay!not-for-mail", "From: poster" + std::to_string(number) + "@x.invalid",
          "Newsgroups: alt.test", "Subject: article " + std::to_string(number),
          "Date: Mon, 21 Dec 1998 10:11:12 GMT", "", "Body of " + std::to_string(number)};
}

// Fixture for running the job in this process against a ScriptedServer. A test writes newsrc,
// calls start() with a script, then run(), then transcript(), and looks at newsrc(), squish() and
// `tally`. Tests with a table of cases call SetUp() again for each one: that renews the options
// and the area path, while the home directory and the gateway settings carry over.
struct InboundJobTest : ::testing::Test {
  TempDir home;
  // Empty until start() is called; a second start() destroys the old server and makes a new one,
  // which lets one test serve several runs.
  std::optional<ScriptedServer> server;
  std::string squish_area;  // path without the "$"
  std::string out, err;
  // Cleared at the start of run(), so it holds the counts of the latest run, not a sum over
  // several.
  JobTally tally;
  RunOptions options;
  GatewaySettings gateway = test_gateway_settings();
  ConfigList config;

  // NEWSSERVER is removed from the environment so that a value set on the machine running the
  // tests cannot reach the job.
  void SetUp() override {
    unsetenv("NEWSSERVER");
    options = RunOptions{};
    options.jobs = kJobInbound;
    options.home = home.path;
    options.newsrc_path = home.file("newsrc");
    // This name appears in front of error lines, as in "kelvo: can't open ...".
    options.program_name = "kelvo";
    squish_area = home.file("alt_test");
  }
  // The log belongs to the whole process; one left open by a test would otherwise go on into the
  // next test, whose home directory is another.
  void TearDown() override { log_close(); }

  // Starts the server: greeting, then the script; the groups' areas are the
  // Squish base `squish_area` for alt.test and a *.MSG folder for alt.two.
  void start(std::vector<ScriptStep> script) {
    // An NNTP server speaks first, so the greeting goes ahead of the script and callers leave it
    // out.
    script.insert(script.begin(), send_step("200 news.x ready (posting ok)\r\n"));
    server.emplace();
    scripted_server_start(*server, std::move(script));
    // The whole list is replaced here. A test that adds keys or names character sets must do so
    // after start(), or its changes are lost.
    config = {{"newsserver", scripted_server_address(*server)},
              {"alt.test", "$" + squish_area},
              {"alt.two", home.file("alt_two")}};
  }

  // Runs the job once and puts what it wrote into `out` and `err`, replacing the output of the run
  // before. Tests that need the exit status start the program itself with run_program instead.
  JobOutcome run() {
    CaptureStdout();
    CaptureStderr();
    tally = JobTally{};
    JobOutcome result = inbound_run(JobSettings{options, gateway, config}, tally);
    out = GetCapturedStdout();
    err = GetCapturedStderr();
    return result;
  }

  // Finishes the server first, so that the record is complete when it is read. It holds what the
  // client sent and none of the replies.
  std::string transcript() {
    scripted_server_finish(*server);
    return server->transcript;
  }
  std::string newsrc() { return read_file(options.newsrc_path); }
  // Reads whatever path `squish_area` holds at the moment, which the tests with several cases
  // change from case to case.
  std::vector<StoredMessage> squish() { return read_area(squish_area, MSGTYPE_SQUISH); }
};

// After GROUP: one read step per command and its reply.
std::vector<ScriptStep> serve(const std::string& group_reply, const std::vector<std::string>& replies) {
  // Each reply goes out only after one line has been read, whatever that line says; what the
  // client really sent is checked afterwards in the transcript. Two replies give six steps, the
  // pair for GROUP included. Replies bring their own CRLF, as they are sent unchanged.
  std::vector<ScriptStep> script = {read_line_step(), send_step(group_reply)};
  for (const auto& reply : replies) {
    script.push_back(read_line_step());
    script.push_back(send_step(reply));
  }
  return script;
}

// Every group is asked for its numbers before any is imported: alt.test
// answers `group_reply`, alt.two has article 6 new. `import` follows,
// alt.test selected again for its ARTICLEs; a job that stops in alt.test
// may have asked for article 6 already, but never stores it.
std::vector<ScriptStep> survey_of_two(const std::string& group_reply, std::vector<ScriptStep> import) {
  std::vector<ScriptStep> script = {read_line_step(), send_step(group_reply), read_line_step(),
                                    send_step("211 1 6 6 alt.two\r\n")};
  script.insert(script.end(), import.begin(), import.end());
  return script;
}

// After an import into two of three areas, the tosser's lists name those
// two: the echo tags (the group's line names one, else the group in
// capitals) and the paths.
TEST_F(InboundJobTest, TheTossersListsNameTheAreasThatReceivedMessages) {
  gateway.echo_toss_log = home.file("echotoss.log");
  gateway.echomail_jam = home.file("echomail.jam");
  write_file(gateway.echo_toss_log, "FIDOTEST\n");
  write_file(options.newsrc_path, "alt.test: 1-100\nalt.two: 1-5\nalt.three: 1-9\n");
  // Every group asked first; alt.three has nothing new.
  std::vector<ScriptStep> script = survey_of_two("211 1 101 101 alt.test\r\n", {});
  script.push_back(read_line_step());
  script.push_back(send_step("211 9 1 9 alt.three\r\n"));
  for (ScriptStep& step : serve("211 1 101 101 alt.test\r\n", {article_reply(101, simple_article(101))}))
    script.push_back(std::move(step));
  for (ScriptStep& step : serve("211 1 6 6 alt.two\r\n", {article_reply(6, simple_article(6))}))
    script.push_back(std::move(step));
  start(std::move(script));
  config[2].echo_tag = "TWO.ECHO";
  config.push_back({"alt.three", home.file("alt_three")});
  EXPECT_EQ(run(), JobOutcome::kDone);
  EXPECT_EQ(err, "");
  EXPECT_EQ(read_file(gateway.echo_toss_log), "FIDOTEST\nALT.TEST\nTWO.ECHO\n");
  EXPECT_EQ(read_file(gateway.echomail_jam), squish_area + "\n" + home.file("alt_two") + "\n");
}

TEST_F(InboundJobTest, FetchesTheUnreadArticlesAndRecordsThem) {
  write_file(options.newsrc_path, "alt.test: 1-100\n");
  std::vector<std::string> first = {
      "Path: relay!not-for-mail", "From: jdoe (John Doe)", "Newsgroups: alt.test",
      "Subject: Hello", "Date: Mon, 21 Dec 1998 10:11:12 GMT", "Organization: Example Org",
      "Lines: 2", "Summary: greeting", "", "First line", "..dot line"};
  start(serve("211 3 50 102 alt.test\r\n", {article_reply(101, first), article_reply(102, simple_article(102))}));
  EXPECT_EQ(run(), JobOutcome::kDone);
  EXPECT_EQ(transcript(), "GROUP alt.test\r\nARTICLE 101\r\nARTICLE 102\r\nQUIT\r\n");
  EXPECT_EQ(newsrc(), "alt.test: 1-102\n");
  EXPECT_EQ(err, "");
  auto messages = squish();
  ASSERT_EQ(messages.size(), 2u);
  const StoredMessage& hello = messages[0];
  EXPECT_EQ(hello.header.attr & (MSGLOCAL | MSGSENT), MSGLOCAL | MSGSENT);
  EXPECT_STREQ(hello.header.from, "jdoe (John Doe)");
  EXPECT_STREQ(hello.header.to, "All");
  EXPECT_STREQ(hello.header.subj, "Hello");
  EXPECT_EQ(hello.header.orig.net, 250);
  EXPECT_EQ(hello.header.orig.node, 10);
  EXPECT_EQ(hello.header.date_written.date, 21 | 12 << 5 | 18 << 9);
  EXPECT_EQ(hello.header.date_written.time, 6 | 11 << 5 | 10 << 11);
  EXPECT_EQ(hello.text, "From: jdoe (John Doe)\r\rFirst line\r.dot line\r---\r * Origin: Example Org (Usenet)");
  EXPECT_THAT(hello.ctrl, HasSubstr("\x01PID: Kelvo 0.34\x01" "CHARSET: LATIN-1 2\x01"
                                       "CHRS: LATIN-1 2\x01RFC-Path:"));
  EXPECT_EQ(rfc_kludges(hello.ctrl),
            "\x01RFC-Path: relay!not-for-mail\x01RFC-Date: Mon, 21 Dec 1998 10:11:12 GMT"
            "\x01RFC-Organization: Example Org\x01RFC-Summary: greeting");
  EXPECT_EQ(messages[1].text, "From: poster102@x.invalid\r\rBody of 102\r---\r * Origin: 2:250/10 (Usenet)");
}

// The ID is inserted as given, so it has to bring its angle brackets. It lands behind Path, well
// above the empty line that ends the header.
std::vector<std::string> article_with_id(const std::string& message_id, int number) {
  std::vector<std::string> lines = simple_article(number);
  lines.insert(lines.begin() + 1, "Message-ID: " + message_id);
  return lines;
}

// Articles made from FidoNet messages the area holds, by this gateway or
// another (any domain), and articles of the gateway's FTN that name no
// MSGID: marked read, not stored. A FidoNet message the area does not hold
// is stored under its own MSGID, and an article of the batch is not
// stored twice.
TEST_F(InboundJobTest, CopiesOfFidoNetMessagesTheAreaHoldsAreMarkedReadAndNotStored) {
  NewMessage held;
  held.attr = MSGLOCAL;
  held.origin = "2:250/10.1";
  held.msgid = "2:250/10.1 1a2b3c4d";
  held.text = "held\r";
  append_message("$" + squish_area, held);
  const std::string copies[] = {
      message_id_of_msgid("2:250/10.1 1a2b3c4d", kDefaultFtnDomain),
      message_id_of_msgid("2:250/10.1 1a2b3c4d", "fido.de"),
      "<NOMSGID_2=3A242=2F6.1_921206_222200_08cfe072@FidoNet.org>"};
  const std::string elsewhere = message_id_of_msgid("2:5020/1 00000001", kDefaultFtnDomain);
  write_file(options.newsrc_path, "alt.test: 1-100\n");
  start(serve("211 7 1 107 alt.test\r\n",
              {article_reply(101, article_with_id(copies[0], 101)),
               article_reply(102, article_with_id(copies[1], 102)),
               article_reply(103, article_with_id(copies[2], 103)),
               article_reply(104, article_with_id(elsewhere, 104)),
               article_reply(105, article_with_id(message_id_of_msgid("2:5020/1 00000001", "x.y"), 105)),
               article_reply(106, article_with_id("<NOMSGID_1=3A1=2F1.0_1_1_1@other.ftn>", 106)),
               article_reply(107, article_with_id("<107@x.invalid>", 107))}));
  EXPECT_EQ(run(), JobOutcome::kDone);
  EXPECT_EQ(newsrc(), "alt.test: 1-107\n");
  auto messages = squish();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_STREQ(messages[1].header.subj, "article 104");
  EXPECT_THAT(messages[1].ctrl, HasSubstr("\x01MSGID: 2:5020/1 00000001\x01"));
  EXPECT_STREQ(messages[2].header.subj, "article 106");
  EXPECT_STREQ(messages[3].header.subj, "article 107");
  EXPECT_EQ(tally.counts.imported, 3);
  EXPECT_EQ(tally.counts.skipped[static_cast<size_t>(SkipReason::kOwnPost)], 4);
}

// importattr unsent leaves the sent bit off, for the tosser to send the
// message on; the MSGID is the article's either way.
// A control message is for the news server, not for FidoNet readers: one
// with a Control header in any group, or an old-style "cmsg " Subject in
// a *.ctl group, is marked read and skipped. The same Subject elsewhere,
// or a Control line in the body, is an ordinary article.
TEST_F(InboundJobTest, ControlMessagesAreMarkedReadAndNotStored) {
  auto with_header = [](int number, const std::string& line) {
    std::vector<std::string> lines = simple_article(number);
    lines.insert(lines.begin() + 1, line);
    return lines;
  };
  auto with_subject = [](int number, const std::string& subject) {
    std::vector<std::string> lines = simple_article(number);
    lines[3] = "Subject: " + subject;
    return lines;
  };
  std::vector<std::string> body_line = simple_article(104);
  body_line.back() = "Control: cancel <1@x.invalid>";
  write_file(options.newsrc_path, "alt.test: 1-100\nalt.test.ctl: 1-100\n");
  // Both groups asked first, then each selected again for its ARTICLEs.
  std::vector<ScriptStep> script = {read_line_step(), send_step("211 5 1 105 alt.test\r\n"),
                                    read_line_step(), send_step("211 2 1 102 alt.test.ctl\r\n")};
  std::vector<ScriptStep> test =
      serve("211 5 1 105 alt.test\r\n",
            {article_reply(101, with_header(101, "Control: cancel <1@x.invalid>")),
             article_reply(102, with_header(102, "control: newgroup alt.new")),
             article_reply(103, with_subject(103, "cmsg cancel <2@x.invalid>")),
             article_reply(104, body_line),
             article_reply(105, with_header(105, "Control-Note: none"))});
  script.insert(script.end(), test.begin(), test.end());
  std::vector<ScriptStep> ctl = serve("211 2 1 102 alt.test.ctl\r\n",
                                      {article_reply(101, with_subject(101, "cmsg cancel <3@x.invalid>")),
                                       article_reply(102, with_subject(102, "cmsgs are old"))});
  script.insert(script.end(), ctl.begin(), ctl.end());
  start(std::move(script));
  config.push_back({"alt.test.ctl", "$" + squish_area});
  options.verbose = 1;
  console_start(stdout, false, options.verbose);
  EXPECT_EQ(run(), JobOutcome::kDone);
  console_start(stdout, false, 0);
  EXPECT_EQ(newsrc(), "alt.test: 1-105\nalt.test.ctl: 1-102\n");
  std::vector<std::string> subjects;
  for (const StoredMessage& message : squish()) subjects.push_back(message.header.subj);
  EXPECT_EQ(subjects, (std::vector<std::string>{"cmsg cancel <2@x.invalid>", "article 104",
                                                "article 105", "cmsgs are old"}));
  EXPECT_EQ(tally.counts.skipped[static_cast<size_t>(SkipReason::kControl)], 3);
  EXPECT_THAT(out, HasSubstr("Group alt.test: 3 articles imported, 2 skipped (2 control messages), "));
}

TEST_F(InboundJobTest, ImportAttributesFollowImportattr) {
  const std::pair<ImportAttributes, uint32_t> cases[] = {{ImportAttributes::kSent, MSGLOCAL | MSGSENT},
                                                         {ImportAttributes::kUnsent, MSGLOCAL}};
  for (const auto& [setting, attributes] : cases) {
    gateway.import_attributes = setting;
    write_file(options.newsrc_path, "alt.test: 1-100\n");
    std::string message_id = setting == ImportAttributes::kSent ? "<a@b>" : "<c@d>";
    start(serve("211 1 101 101 alt.test\r\n", {article_reply(101, article_with_id(message_id, 101))}));
    EXPECT_EQ(run(), JobOutcome::kDone);
    transcript();
  }
  auto messages = squish();
  ASSERT_EQ(messages.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(messages[i].header.attr & (MSGLOCAL | MSGSENT), cases[i].second) << i;
    EXPECT_THAT(messages[i].ctrl, testing::StartsWith("\x01MSGID: " + std::string(i == 0 ? "<a@b> " : "<c@d> ")));
  }
}

// Looks for \x01, the name, a colon and a space, and returns what follows up to the next \x01; a
// missing kludge gives nullopt. The leading \x01 keeps a name from being found inside a longer one
// or in a value.
std::optional<std::string> kludge_value(const std::string& control, const std::string& name) {
  size_t at = control.find("\x01" + name + ": ");
  if (at == std::string::npos) return std::nullopt;
  // Steps over the name and the three characters around it: for REPLY that is 5 + 3 = 8.
  at += name.size() + 3;
  // For the last kludge find() returns npos; npos - at is still far more than what is left, so
  // substr takes everything to the end.
  return control.substr(at, control.find('\x01', at) - at);
}

// A follow-up names its precursor by the MSGID the last of its References
// (split over several kludges) converts into, whether or not the area
// holds it: a precursor of the same run, or one still on its way.
TEST_F(InboundJobTest, AFollowUpGetsTheMsgidOfItsPrecursorAsReply) {
  write_file(options.newsrc_path, "alt.test: 1-100\n");
  auto article = [](int number, const std::string& references) {
    std::vector<std::string> lines = simple_article(number);
    lines.insert(lines.begin() + 4, "Message-ID: <" + std::to_string(number) + "@thread.example>");
    if (!references.empty()) lines.insert(lines.begin() + 5, "References: " + references);
    return article_reply(number, lines);
  };
  std::string earlier = "<start-of-the-thread@news.example> <a-long-way-back@news.example>";
  start(serve("211 3 101 103 alt.test\r\n",
              {article(101, ""), article(102, earlier + " <101@thread.example> <gone@x.example>"),
               article(103, "<not-here@x.example> <MSGID_2=3A250=2F10.1_0000abcd@fidonet.org>")}));
  EXPECT_EQ(run(), JobOutcome::kDone);
  auto messages = squish();
  ASSERT_EQ(messages.size(), 3u);
  size_t second_piece = messages[1].ctrl.find("\x01RFC-References: ");
  ASSERT_NE(second_piece, std::string::npos);
  EXPECT_NE(messages[1].ctrl.find("\x01RFC-References: ", second_piece + 1), std::string::npos)
      << "the References are split: " << messages[1].ctrl;
  EXPECT_EQ(kludge_value(messages[0].ctrl, "REPLY"), std::nullopt);
  ASSERT_TRUE(kludge_value(messages[0].ctrl, "MSGID"));
  EXPECT_EQ(kludge_value(messages[0].ctrl, "MSGID"), msgid_of_message_id("<101@thread.example>", "ALT.TEST"));
  EXPECT_EQ(kludge_value(messages[1].ctrl, "REPLY"), msgid_of_message_id("<gone@x.example>", "ALT.TEST"));
  EXPECT_EQ(kludge_value(messages[2].ctrl, "REPLY"), "2:250/10.1 0000abcd");
  EXPECT_EQ(err, "");
}

// With maxmsgsize a 40 KB article is stored as parts of at most that many
// bytes of text, numbered in their subjects and SPLIT kludges, with
// MSGIDs counted on from the first; the summary counts one article.
TEST_F(InboundJobTest, ALongArticleIsStoredInPartsUnderMaxmsgsize) {
  gateway.max_msg_size = 14000;
  write_file(options.newsrc_path, "alt.test: 1-100\n");
  std::vector<std::string> lines = article_with_id("<long@x.invalid>", 101);
  lines.pop_back();
  for (int i = 0; lines.size() < 600; ++i) lines.push_back("Line " + std::to_string(i) + std::string(60, '.'));
  start(serve("211 1 101 101 alt.test\r\n", {article_reply(101, lines)}));
  EXPECT_EQ(run(), JobOutcome::kDone);
  EXPECT_EQ(newsrc(), "alt.test: 1-101\n");
  auto messages = squish();
  ASSERT_EQ(messages.size(), 3u);
  std::string first_msgid = *kludge_value(messages[0].ctrl, "MSGID");
  EXPECT_EQ(first_msgid, msgid_of_message_id("<long@x.invalid>", "ALT.TEST"));
  std::string joined;
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LE(messages[i].text.size(), 14000u);
    EXPECT_EQ(kludge_value(messages[i].ctrl, "MSGID"), msgid_serial_added(first_msgid, static_cast<uint32_t>(i)));
    EXPECT_THAT(*kludge_value(messages[i].ctrl, "SPLIT"), testing::EndsWith(" 0" + std::to_string(i + 1) + "/03 +++++++++++"));
    EXPECT_STREQ(messages[i].header.subj, (i == 0 ? "article 101" : "0" + std::to_string(i + 1) + ": article 101").c_str());
    std::string text = messages[i].text;
    joined += text.substr(0, text.find("---\r * Origin: "));
  }
  EXPECT_NE(joined.find("Line 0.."), std::string::npos);
  EXPECT_NE(joined.find("Line 590.."), std::string::npos);
  EXPECT_EQ(tally.counts.imported, 1) << "one article";
}

TEST_F(InboundJobTest, ArticlesTheServerDoesNotHaveStayMarkedRead) {
  write_file(options.newsrc_path, "alt.test: 1-100\n");
  // Both 423 and 430 say that the article is not there. Neither is an error of the job, so nothing
  // appears on stderr and both numbers count as read.
  start(serve("211 3 1 103 alt.test\r\n", {"423 No such article number\r\n", "430 No such article\r\n",
                                           article_reply(103, simple_article(103))}));
  EXPECT_EQ(run(), JobOutcome::kDone);
  EXPECT_EQ(transcript(), "GROUP alt.test\r\nARTICLE 101\r\nARTICLE 102\r\nARTICLE 103\r\nQUIT\r\n");
  EXPECT_EQ(newsrc(), "alt.test: 1-103\n");
  EXPECT_EQ(err, "");
  EXPECT_EQ(squish().size(), 1u);
}

// One way for the exchange to break off once article 101 has been delivered whole.
struct LostConnectionCase {
  const char* name;
  std::vector<ScriptStep> after_first_article;  // the exchange for article 102
  const char* expected_stderr;                  // besides the lost-connection note
};

TEST_F(InboundJobTest, ALostConnectionKeepsTheArticleAtHandUnread) {
  const std::string header_part = "220 102 <102@x.invalid>\r\nPath: relay!x\r\nFrom: a@b.invalid\r\n";
  const LostConnectionCase cases[] = {
      {"cut in the header", {read_line_step(), send_step(header_part), close_step()}, ""},
      {"cut in the body",
       {read_line_step(), send_step(header_part + "Subject: s\r\n\r\nfirst body line\r\n"), close_step()}, ""},
      {"cut in the middle of a body line",
       {read_line_step(), send_step(header_part + "Subject: s\r\n\r\nfirst bo"), close_step()}, ""},
      {"cut before the reply", {read_line_step(), close_step()}, ""},
      {"cut between two articles", {close_step()}, ""},
      {"service ending", {read_line_step(), send_step("400 Service going down\r\n")}, "400 Service going down\n"},
      {"service refused", {read_line_step(), send_step("403 Archive broken\r\n")}, "403 Archive broken\n"},
      {"authentication required", {read_line_step(), send_step("480 Authentication required\r\n")},
       "480 Authentication required\n"},
      {"no group selected", {read_line_step(), send_step("412 No newsgroup selected\r\n")},
       "412 No newsgroup selected\n"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    squish_area = home.file("case" + std::to_string(++index));
    write_file(options.newsrc_path, "alt.test: 1-100\nalt.two: 1-5\n");
    std::vector<ScriptStep> script = serve("211 3 1 103 alt.test\r\n", {article_reply(101, simple_article(101))});
    script.insert(script.end(), c.after_first_article.begin(), c.after_first_article.end());
    start(survey_of_two("211 3 1 103 alt.test\r\n", script));
    EXPECT_EQ(run(), JobOutcome::kUnfinished);
    EXPECT_EQ(newsrc(), "alt.test: 1-101\nalt.two: 1-5\n");
    auto messages = squish();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_STREQ(messages[0].header.subj, "article 101");
    EXPECT_THAT(err, HasSubstr(c.expected_stderr));
    EXPECT_THAT(err, HasSubstr("Connection to the news server lost in alt.test"));
    std::string sent = transcript();
    EXPECT_FALSE(std::filesystem::exists(home.file("alt_two")));
    // One request ahead of the answer being read is all a window of 1 sends.
    if (gateway.article_window == 1) {
      EXPECT_EQ(sent.find("ARTICLE 103"), std::string::npos) << sent;
    }
  }
}

TEST_F(InboundJobTest, TheNextRunFetchesWhatALostConnectionLeft) {
  write_file(options.newsrc_path, "alt.test: 1-100\n");
  // The server goes away while article 102 is requested.
  auto script = serve("211 3 1 102 alt.test\r\n", {article_reply(101, simple_article(101))});
  script.push_back(read_line_step());
  script.push_back(close_step());
  start(script);
  EXPECT_EQ(run(), JobOutcome::kUnfinished);
  transcript();
  EXPECT_EQ(newsrc(), "alt.test: 1-101\n");
  // Only 102 is scripted, because 101 is recorded as read; the transcript proves that it is not
  // requested again.
  start(serve("211 3 1 102 alt.test\r\n", {article_reply(102, simple_article(102))}));
  EXPECT_EQ(run(), JobOutcome::kDone);
  EXPECT_EQ(transcript(), "GROUP alt.test\r\nARTICLE 102\r\nQUIT\r\n");
  EXPECT_EQ(newsrc(), "alt.test: 1-102\n");
  auto messages = squish();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_STREQ(messages[1].header.subj, "article 102");
}

// Makes the ID from the number, so a second call for the same number gives the same ID and a later
// run can recognise the article.
std::vector<std::string> article_with_id(int number) {
  std::vector<std::string> lines = simple_article(number);
  lines.insert(lines.begin() + 1, "Message-ID: <" + std::to_string(number) + "@x.invalid>");
  return lines;
}

// A run that stored articles and died before newsrc recorded them leaves
// them in the area; the next run fetches them again and finds them there.
TEST_F(InboundJobTest, AnArticleAlreadyInTheAreaIsNotStoredAgain) {
  struct Kind {
    std::string group;
    std::string area;  // as kelvo.cfg names it
    std::string path;  // as read_area takes it
    uint16_t type;
  };
  const Kind kinds[] = {{"alt.test", "$" + squish_area, squish_area, MSGTYPE_SQUISH},
                        {"alt.two", home.file("alt_two"), home.file("alt_two"),
                         MSGTYPE_SDM | MSGTYPE_ECHO}};
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.group);
    write_file(options.newsrc_path, kind.group + ": 1-100\n");
    const std::string first = article_reply(101, article_with_id(101));
    const std::string second = article_reply(102, article_with_id(102));
    start(serve("211 2 1 102 " + kind.group + "\r\n", {first, second}));
    ASSERT_EQ(run(), JobOutcome::kDone);
    transcript();
    // What a tosser adds meanwhile carries no Message-ID.
    NewMessage echomail;
    echomail.origin = "1:2/3";
    echomail.from = "Sysop";
    echomail.to = "All";
    echomail.subject = "echomail";
    echomail.text = "hello\r";
    append_message(kind.area, echomail);

    write_file(options.newsrc_path, kind.group + ": 1-100\n");
    start(serve("211 3 1 103 " + kind.group + "\r\n",
                {first, second, article_reply(103, article_with_id(103))}));
    EXPECT_EQ(run(), JobOutcome::kDone);
    EXPECT_EQ(transcript(), "GROUP " + kind.group +
                                "\r\nARTICLE 101\r\nARTICLE 102\r\nARTICLE 103\r\nQUIT\r\n");
    EXPECT_EQ(newsrc(), kind.group + ": 1-103\n");
    std::vector<std::string> subjects;
    for (const auto& message : read_area(kind.path, kind.type))
      subjects.push_back(message.header.subj);
    EXPECT_EQ(subjects,
              (std::vector<std::string>{"article 101", "article 102", "echomail", "article 103"}));
  }
}

// A GROUP reply below what newsrc has read never takes from the read set.
// A server that lags (its last article, by STAT, is in the area) and a
// group empty for a moment ("211 0 0 0", which RFC 3977 allows) cost no
// article fetched again; a server renumbered (its last article is not in
// the area) is read again from its first article, and what the area holds
// already is not stored twice.
TEST_F(InboundJobTest, ALowerHighWaterMarkNeverMovesTheReadSetBack) {
  write_file(options.newsrc_path, "alt.test: 1-298\n");
  start(serve("211 300 1 300 alt.test\r\n", {article_reply(299, article_with_id(299)),
                                              article_reply(300, article_with_id(300))}));
  ASSERT_EQ(run(), JobOutcome::kDone);
  transcript();
  ASSERT_EQ(newsrc(), "alt.test: 1-300\n");

  start(serve("211 299 1 299 alt.test\r\n", {"223 299 <299@x.invalid>\r\n"}));
  EXPECT_EQ(run(), JobOutcome::kDone);
  EXPECT_EQ(transcript(), "GROUP alt.test\r\nSTAT 299\r\nQUIT\r\n");
  EXPECT_EQ(newsrc(), "alt.test: 1-300\n");
  EXPECT_EQ(err, "");

  start(serve("211 0 0 0 alt.test\r\n", {}));
  EXPECT_EQ(run(), JobOutcome::kDone);
  EXPECT_EQ(transcript(), "GROUP alt.test\r\nQUIT\r\n");
  EXPECT_EQ(newsrc(), "alt.test: 1-300\n");

  // A renumbered group is no group with nothing read: initialfetch skips
  // none of it.
  gateway.initial_fetch = 1;
  std::vector<std::string> renumbered_300 = article_with_id(300);
  start(serve("211 3 1 3 alt.test\r\n",
              {"223 3 <new3@x.invalid>\r\n", article_reply(1, article_with_id(299)),
               article_reply(2, renumbered_300), article_reply(3, article_with_id(3))}));
  EXPECT_EQ(run(), JobOutcome::kDone);
  EXPECT_EQ(transcript(), "GROUP alt.test\r\nSTAT 3\r\nARTICLE 1\r\nARTICLE 2\r\nARTICLE 3\r\nQUIT\r\n");
  EXPECT_EQ(newsrc(), "alt.test: 1-3\n");
  EXPECT_THAT(err, HasSubstr("The news server has renumbered alt.test: its last article, 3, lies "
                             "below what newsrc has read and is not in the area."));
  std::vector<std::string> subjects;
  for (const StoredMessage& message : squish()) subjects.push_back(message.header.subj);
  EXPECT_EQ(subjects, (std::vector<std::string>{"article 299", "article 300", "article 3"}));
  EXPECT_EQ(tally.counts.skipped[static_cast<size_t>(SkipReason::kAlreadyStored)], 2);
}

// A new group without articles yet ("211 0 0 0") reads nothing: its first
// article, when it comes, is fetched.
TEST_F(InboundJobTest, AGroupWithoutArticlesYetMarksNothingRead) {
  write_file(options.newsrc_path, "alt.test: \n");
  start(serve("211 0 0 0 alt.test\r\n", {}));
  EXPECT_EQ(run(), JobOutcome::kDone);
  transcript();
  EXPECT_EQ(newsrc(), "alt.test: \n");

  start(serve("211 1 1 1 alt.test\r\n", {article_reply(1, article_with_id(1))}));
  EXPECT_EQ(run(), JobOutcome::kDone);
  EXPECT_EQ(transcript(), "GROUP alt.test\r\nARTICLE 1\r\nQUIT\r\n");
  EXPECT_EQ(newsrc(), "alt.test: 1\n");
  EXPECT_EQ(squish().size(), 1u);
}

// A tosser that opens a new N.msg with O_CREAT|O_TRUNC, as the common
// message-base library does, at the number Kelvo has just linked: here the
// first file Kelvo makes is written over the moment it appears. Its
// article stays unread (or is unread again before newsrc records the
// group), and the next run stores it again.
TEST_F(InboundJobTest, AnArticleWhoseMsgFileWasOverwrittenStaysUnread) {
  std::string area = home.file("alt_two");
  ASSERT_EQ(mkdir(area.c_str(), 0755), 0);
  int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, area.c_str(), IN_CREATE), 0);
  std::thread tosser([&] {
    alignas(inotify_event) char events[4096];
    for (;;) {
      ssize_t got = read(watch, events, sizeof events);
      if (got <= 0) return;
      auto* event = reinterpret_cast<inotify_event*>(events);
      std::string name = event->len > 0 ? event->name : "";
      if (!name.ends_with(".msg")) continue;
      int fd = open((area + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      std::string message(kMsgHeaderSize, '\0');
      std::memcpy(message.data(), "Tosser", 6);
      message += std::string("echomail\r", 9) + '\0';
      EXPECT_EQ(write(fd, message.data(), message.size()), static_cast<ssize_t>(message.size()));
      close(fd);
      return;
    }
  });
  // The first article is stored alone, and the overwrite may come after
  // the look that follows its batch: the look at the group's end finds it.
  std::string replies;
  for (int n = 102; n <= 106; ++n) replies += article_reply(n, article_with_id(n));
  write_file(options.newsrc_path, "alt.two: 1-100\n");
  std::vector<ScriptStep> script = {read_line_step(), send_step("211 6 1 106 alt.two\r\n"),
                                    send_step(article_reply(101, article_with_id(101))),
                                    pause_step(std::chrono::milliseconds(300)),
                                    send_step(replies)};
  start(script);
  run();
  transcript();
  tosser.join();
  close(watch);
  EXPECT_EQ(newsrc(), "alt.two: 1-100,102-106\n");
  EXPECT_THAT(err, HasSubstr("Article 101 of alt.two: its message in " + area +
                             " was overwritten by another program; it stays unread"));
  EXPECT_EQ(tally.counts.imported, 5);

  start(serve("211 6 1 106 alt.two\r\n", {article_reply(101, article_with_id(101))}));
  EXPECT_EQ(run(), JobOutcome::kDone);
  EXPECT_EQ(transcript(), "GROUP alt.two\r\nARTICLE 101\r\nQUIT\r\n");
  EXPECT_EQ(newsrc(), "alt.two: 1-106\n");
  std::multiset<std::string> subjects;
  for (const auto& message : read_area(area, MSGTYPE_SDM | MSGTYPE_ECHO))
    subjects.insert(message.header.subj);
  EXPECT_EQ(subjects, (std::multiset<std::string>{"", "article 101", "article 102", "article 103",
                                                  "article 104", "article 105", "article 106"}));
}

// Comments and lines that are not groups stay where they were; a read set
// written out of order is read as the numbers it names.
TEST_F(InboundJobTest, NewsrcKeepsItsOtherLinesAndReadsSetsInAnyOrder) {
  // The set names 103 before 1-100. Up to the group's last number, 104, that leaves 101, 102 and
  // 104 to fetch.
  write_file(options.newsrc_path, "# carried groups\nalt.test: 103,1-100\n\nalt.flame 10 1 y\n");
  start(serve("211 4 1 104 alt.test\r\n", {article_reply(101, simple_article(101)),
                                            article_reply(102, simple_article(102)),
                                            article_reply(104, simple_article(104))}));
  EXPECT_EQ(run(), JobOutcome::kDone);
  EXPECT_EQ(transcript(),
            "GROUP alt.test\r\nARTICLE 101\r\nARTICLE 102\r\nARTICLE 104\r\nQUIT\r\n");
  // With the gaps filled the set closes up to a single range, 1-104, while the comment, the empty
  // line and the line that is no group are unchanged.
  EXPECT_EQ(newsrc(), "# carried groups\nalt.test: 1-104\n\nalt.flame 10 1 y\n");
  // The file as it was before the run is kept under this name.
  EXPECT_EQ(read_file(home.file("newsrc.old")),
            "# carried groups\nalt.test: 103,1-100\n\nalt.flame 10 1 y\n");
}

TEST_F(InboundJobTest, WithoutNewsrcTheJobFailsWithoutConnecting) {
  // start() is never called, so no server is running and `config` is empty. A missing newsrc is a
  // file error, but one that lists no group is a job with nothing to do, which ends well.
  EXPECT_EQ(run(), JobOutcome::kFileError);
  EXPECT_EQ(err, "kelvo: can't open " + options.newsrc_path + "\n");
  write_file(options.newsrc_path, "# nothing carried yet\n");
  EXPECT_EQ(run(), JobOutcome::kDone);
  EXPECT_EQ(err, "");
}

TEST_F(InboundJobTest, ALostConnectionAtGroupStopsTheJob) {
  write_file(options.newsrc_path, "alt.test: 1-100\nalt.two: 1-5\n");
  start({read_line_step(), close_step()});
  EXPECT_EQ(run(), JobOutcome::kUnfinished);
  EXPECT_EQ(newsrc(), "alt.test: 1-100\nalt.two: 1-5\n");
  EXPECT_THAT(err, HasSubstr("Connection to the news server lost in alt.test"));
  EXPECT_EQ(transcript().find("ARTICLE"), std::string::npos);
}

TEST_F(InboundJobTest, ARefusedGroupIsPassedOverAndTheNextOneServed) {
  write_file(options.newsrc_path, "alt.test: 1-100\nalt.two: 1-5\n");
  // A 411 concerns this group alone and the connection is still good, so the reply is printed with
  // the group's name behind it and the job goes on.
  std::vector<ScriptStep> script = {read_line_step(), send_step("411 No such group alt.test\r\n")};
  auto second = serve("211 1 6 6 alt.two\r\n", {article_reply(6, simple_article(6))});
  script.insert(script.end(), second.begin(), second.end());
  start(script);
  EXPECT_EQ(run(), JobOutcome::kDone);
  EXPECT_EQ(err, "411 No such group alt.test: alt.test\n");
  EXPECT_EQ(newsrc(), "alt.test: 1-100\nalt.two: 1-6\n");
  EXPECT_EQ(transcript(), "GROUP alt.test\r\nGROUP alt.two\r\nARTICLE 6\r\nQUIT\r\n");
  // squish() covers the area of alt.test only; the folder of alt.two is of another type and is
  // read directly.
  auto messages = read_area(home.file("alt_two"), MSGTYPE_SDM | MSGTYPE_ECHO);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_STREQ(messages[0].header.subj, "article 6");
}

// "Привет" in KOI8-R and CP866.
const std::string kGreetingKoi8 = "\xf0\xd2\xc9\xd7\xc5\xd4";
const std::string kGreetingCp866 = "\x8f\xe0\xa8\xa2\xa5\xe2";

// The header names no character set and the bytes are not valid UTF-8, so how they are read
// depends on the news_charset setting.
const std::vector<std::string> kUndeclaredKoi8Article = {
    "From: poster@x.invalid", "Subject: " + kGreetingKoi8, "", kGreetingKoi8};

// The group line's third field names alt.test's set; alt.two's names one
// iconv does not know, which is reported and replaced by LATIN-1.
TEST_F(InboundJobTest, EachAreaIsWrittenInItsSetAndSaysSo) {
  write_file(options.newsrc_path, "alt.test: 1-100\nalt.two: 1-5\n");
  std::vector<ScriptStep> script =
      serve("211 1 101 101 alt.test\r\n", {article_reply(101, kUndeclaredKoi8Article)});
  auto second = serve("211 1 6 6 alt.two\r\n", {article_reply(6, kUndeclaredKoi8Article)});
  script.insert(script.end(), second.begin(), second.end());
  start(survey_of_two("211 1 101 101 alt.test\r\n", script));
  gateway.news_charset = "koi8-r";
  config = {{"newsserver", scripted_server_address(*server)},
            {"alt.test", "$" + squish_area, "CP866"},
            {"alt.two", home.file("alt_two"), "CP886"}};
  EXPECT_EQ(run(), JobOutcome::kDone);
  EXPECT_EQ(err,
            "Unknown charset CP886 for alt.two; its messages are read and written as LATIN-1\n");
  auto cp866 = squish();
  ASSERT_EQ(cp866.size(), 1u);
  EXPECT_EQ(std::string(cp866[0].header.subj), kGreetingCp866);
  EXPECT_EQ(cp866[0].text,
            "From: poster@x.invalid\r\r" + kGreetingCp866 + "\r---\r * Origin: 2:250/10 (Usenet)");
  EXPECT_THAT(cp866[0].ctrl, HasSubstr("\x01" "CHARSET: CP866 2\x01" "CHRS: CP866 2"));
  auto latin1 = read_area(home.file("alt_two"), MSGTYPE_SDM | MSGTYPE_ECHO);
  ASSERT_EQ(latin1.size(), 1u);
  EXPECT_STREQ(latin1[0].header.subj, "Privet");
  EXPECT_THAT(latin1[0].ctrl, HasSubstr("\x01" "CHARSET: LATIN-1 2\x01" "CHRS: LATIN-1 2"));
}

TEST_F(InboundJobTest, AnUnknownNewsCharsetIsReportedAndIso88591Used) {
  write_file(options.newsrc_path, "alt.test: 1-100\n");
  start(serve("211 1 101 101 alt.test\r\n", {article_reply(101, kUndeclaredKoi8Article)}));
  // A name iconv does not know costs one line on stderr but does not stop the job, which still
  // ends as done.
  gateway.news_charset = "x-no-such-set";
  EXPECT_EQ(run(), JobOutcome::kDone);
  EXPECT_EQ(err, "Unknown newscharset x-no-such-set; undeclared news text is read as ISO-8859-1\n");
  auto messages = squish();
  ASSERT_EQ(messages.size(), 1u);
  // KOI8-R bytes read as ISO-8859-1 are Latin letters, stored as they came.
  EXPECT_EQ(std::string(messages[0].header.subj), kGreetingKoi8);
}

// `next_group_served` separates a refusal of this one group from a reply after which the server is
// of no further use.
struct GroupReplyCase {
  const char* reply;
  bool next_group_served;
};

TEST_F(InboundJobTest, AGroupReplyThatSelectsNothingPassesOverOrStops) {
  const GroupReplyCase cases[] = {
      {"411 No such group alt.test", true},
      {"502 Permission denied", true},
      {"211 garbage", true},
      {"480 Authentication required", false},
      {"400 Service going down", false},
      {"403 Overview broken", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    SetUp();
    write_file(options.newsrc_path, "alt.test: 1-100\nalt.two: 1-5\n");
    std::vector<ScriptStep> script = {read_line_step(), send_step(std::string(c.reply) + "\r\n")};
    if (c.next_group_served) {
      auto second = serve("211 0 6 5 alt.two\r\n", {});
      script.insert(script.end(), second.begin(), second.end());
    }
    start(script);
    EXPECT_EQ(run(), c.next_group_served ? JobOutcome::kDone : JobOutcome::kUnfinished);
    EXPECT_THAT(err, HasSubstr(std::string(c.reply) + ": alt.test\n"));
    EXPECT_EQ(newsrc(), "alt.test: 1-100\nalt.two: 1-5\n");
    std::string sent = transcript();
    EXPECT_TRUE(sent.starts_with("GROUP alt.test\r\n")) << sent;
    if (c.next_group_served) {
      EXPECT_NE(sent.find("GROUP alt.two\r\n"), std::string::npos) << sent;
    }
    EXPECT_EQ(sent.find("ARTICLE"), std::string::npos) << sent;
    if (!c.next_group_served) {
      EXPECT_THAT(err, HasSubstr("Connection to the news server lost in alt.test"));
    }
  }
}

TEST_F(InboundJobTest, AGroupWithoutAnAreaIsPassedOver) {
  // alt.none is not in the configuration at all, and Alt.Test differs from alt.test only in its
  // capitals, so group names are matched by exact case. Neither is asked for on the server, and
  // their lines stay as they are.
  write_file(options.newsrc_path, "alt.none: 1-3\nAlt.Test: 1-3\nalt.two: 1-5\n");
  start(serve("211 0 6 5 alt.two\r\n", {}));
  EXPECT_EQ(run(), JobOutcome::kDone);
  EXPECT_EQ(err, "No Squish msgbase defined for group alt.none\n"
                 "No Squish msgbase defined for group Alt.Test\n");
  EXPECT_EQ(newsrc(), "alt.none: 1-3\nAlt.Test: 1-3\nalt.two: 1-5\n");
  EXPECT_EQ(transcript(), "GROUP alt.two\r\nQUIT\r\n");
}

TEST_F(InboundJobTest, OnlyUnsubscribedGroupsMeanConnectAndQuit) {
  // The "!" in place of the colon marks the group as unsubscribed, so no GROUP is sent for it and
  // its numbers are left alone.
  write_file(options.newsrc_path, "alt.test! 1-3\n");
  start({});
  EXPECT_EQ(run(), JobOutcome::kDone);
  EXPECT_EQ(transcript(), "QUIT\r\n");
  // No newsrc.old means that newsrc was not written anew, as nothing in it had changed.
  EXPECT_FALSE(testing_support::file_exists(home.file("newsrc.old")));
}

TEST_F(InboundJobTest, AnEmptyGroupFetchesNothingButFitsTheReadSet) {
  write_file(options.newsrc_path, "alt.test: \n");
  options.log_level = 1;
  log_open(home.file("kelvo.log"), "kelvo");
  // With 500 as the first number and 499 as the last, nothing below 500 is to be had any more. The
  // read set therefore becomes 1-499, although no article was fetched.
  start(serve("211 0 500 499 alt.test\r\n", {}));
  EXPECT_EQ(run(), JobOutcome::kDone);
  EXPECT_EQ(transcript(), "GROUP alt.test\r\nQUIT\r\n");
  EXPECT_EQ(newsrc(), "alt.test: 1-499\n");
  EXPECT_EQ(read_file(home.file("kelvo.log")), "");
}

// On a terminal each percentage takes the place of the one before, and the
// last is blanked out when the group is done.
TEST_F(InboundJobTest, LaterRangesArePassedOverAndProgressIsShown) {
  // Only 101 and 102 are unread, yet the count shown is 10: it covers the whole stretch from 101
  // to 110, read numbers included. Each number is then worth 10%, and the eight that are passed
  // over move the figure on as well.
  write_file(options.newsrc_path, "alt.test: 1-100,103-110\n");
  options.verbose = 1;
  // The second argument makes the console behave as on a terminal, which the captured stdout is
  // not.
  console_start(stdout, true, options.verbose);
  start(serve("211 110 1 110 alt.test\r\n", {"423 gone\r\n", "423 gone\r\n"}));
  EXPECT_EQ(run(), JobOutcome::kDone);
  // Sets the console back to silence; its state is shared by the process and would otherwise reach
  // the tests that follow.
  console_start(stdout, false, 0);
  EXPECT_EQ(transcript(), "GROUP alt.test\r\nARTICLE 101\r\nARTICLE 102\r\nQUIT\r\n");
  EXPECT_EQ(newsrc(), "alt.test: 1-110\n");
  EXPECT_THAT(out, HasSubstr("   10 unread article(s) in alt.test\n10%\r20%\r30%\r"));
  // The four blanks cover "100%", and the CR behind them puts the summary at the start of the
  // line.
  EXPECT_THAT(out, HasSubstr("\r90%\r100%\r    \rGroup alt.test: 0 articles imported, 2 skipped (2 missing), "));
}

TEST_F(InboundJobTest, PercentagesRunInStepsOverTheUnreadNumbers) {
  write_file(options.newsrc_path, "alt.test: 1-100\n");
  options.verbose = 1;
  console_start(stdout, true, options.verbose);
  std::vector<std::string> replies(20, "423 gone\r\n");
  start(serve("211 70 50 120 alt.test\r\n", replies));
  EXPECT_EQ(run(), JobOutcome::kDone);
  console_start(stdout, false, 0);
  // Of the numbers 50 to 120 only 101 to 120 are unread, twenty in all, so each is worth 5%. The
  // first figure has no CR before it, as there is nothing to overwrite yet.
  std::string expected = "   20 unread article(s) in alt.test\n5%";
  for (int p = 10; p <= 100; p += 5) expected += "\r" + std::to_string(p) + "%";
  EXPECT_THAT(out, HasSubstr(expected));
  EXPECT_EQ(newsrc(), "alt.test: 1-120\n");
}

// Into a file the same run writes its lines and no figure.
TEST_F(InboundJobTest, WithoutATerminalNoPercentageIsWritten) {
  write_file(options.newsrc_path, "alt.test: 1-100\n");
  options.verbose = 1;
  console_start(stdout, false, options.verbose);
  start(serve("211 2 101 102 alt.test\r\n", {"423 gone\r\n", article_reply(102, simple_article(102))}));
  EXPECT_EQ(run(), JobOutcome::kDone);
  console_start(stdout, false, 0);
  // The expression has to match the whole output, so a stray figure or CR anywhere would fail the
  // test; only the server's address and the seconds taken are left open.
  EXPECT_THAT(out, testing::MatchesRegex("Connecting to [^\n]*\\.\\.\\.\n"
                                         "    2 unread article\\(s\\) in alt\\.test\n"
                                         "Group alt\\.test: 1 article imported, 1 skipped \\(1 missing\\), "
                                         "[0-9]+\\.[0-9] s\n"));
  EXPECT_EQ(tally.groups, 1);
  EXPECT_EQ(tally.counts.imported, 1);
}

TEST_F(InboundJobTest, TheActivityLogRecordsRequestsAndHeaderLines) {
  write_file(options.newsrc_path, "alt.test: 1-100\n");
  options.log_level = 4;
  log_open(home.file("kelvo.log"), "kelvo");
  // At this log level the header lines are recorded up to and including the empty line that ends
  // them, which gives the bare "Rcv:" entries; the body lines do not appear.
  start(serve("211 2 101 102 alt.test\r\n", {article_reply(101, {"From: a@b.invalid", "", "body"}),
                                             article_reply(102, {"X-Two: 2", "", "body"})}));
  EXPECT_EQ(run(), JobOutcome::kDone);
  log_close();
  std::string log = read_file(home.file("kelvo.log"));
  std::vector<std::string> entries;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    // Drops the 18 characters of the time stamp, 8 + 1 + 8 + 1, since they change from run to run.
    // The loop counts on each entry ending in a newline.
    entries.push_back(log.substr(at + 18, end - at - 18));  // past "MM/DD/YY HH:MM:SS "
    at = end + 1;
  }
  // Each request's entry comes right before its answer's, as though the
  // next request were sent only after the article before it was stored.
  EXPECT_EQ(entries, (std::vector<std::string>{
                         "From: alt.test (2 articles)", "Req: ARTICLE 101",
                         "Rcv: 220 101 <101@x.invalid> ", "Rcv: From: a@b.invalid ", "Rcv:  ",
                         "Req: ARTICLE 102", "Rcv: 220 102 <102@x.invalid> ", "Rcv: X-Two: 2 ",
                         "Rcv:  "}));
}

}  // namespace

namespace {

TEST_F(InboundJobTest, VerboseFourShowsTheArticleAsReceived) {
  write_file(options.newsrc_path, "alt.test: 1-100\n");
  options.verbose = 4;
  start(serve("211 1 101 101 alt.test\r\n",
              {article_reply(101, {"From: a@b.invalid", "..X-Dot: y", "", "..dotted", "plain"})}));
  EXPECT_EQ(run(), JobOutcome::kDone);
  // The display shows the lines as they came, with leading dots still doubled in header and body
  // and with the end mark.
  EXPECT_THAT(out, HasSubstr("From: a@b.invalid\n..X-Dot: y\n\n..dotted\nplain\n.\n"));
}

TEST_F(InboundJobTest, ASecondReplyClassOfTwoIsReadAsAnArticle) {
  write_file(options.newsrc_path, "alt.test: 1-100\n");
  // 222 is the code that goes with BODY, not ARTICLE. The first digit says success, so the reply
  // is read like a 220, header and all.
  start(serve("211 1 101 101 alt.test\r\n",
              {"222 101 <x@y> body follows\r\n" + crlf_lines({"Subject: odd", "", "text"}) + ".\r\n"}));
  EXPECT_EQ(run(), JobOutcome::kDone);
  auto messages = squish();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_STREQ(messages[0].header.subj, "odd");
}

// The program ends with status 8 on a 5xx reply to ARTICLE, without
// writing newsrc: what the group brought so far is fetched again.
// The refusal ends the job, not what it has read: the article before it is
// stored and recorded.
TEST_F(InboundJobTest, AFatalReplyToArticleEndsTheJobWithStatus8) {
  TempDir work;
  write_file(options.newsrc_path, "alt.test: 1-100\n");
  start(serve("211 2 101 102 alt.test\r\n",
              {article_reply(101, simple_article(101)), "503 Program fault, command not performed\r\n"}));
  write_file(work.file("kelvo.cfg"), "from 2:250/10\nnewsserver " + scripted_server_address(*server) +
                                         "\nalt.test $" + squish_area + "\n" +
                                         testing_support::window_config_line());
  auto result = testing_support::run_program({KELVO_BINARY, "-i"}, work.path, {{"MAILGATE", home.path}});
  EXPECT_EQ(result.exit_status, 8);
  EXPECT_EQ(result.err, "503 Program fault, command not performed\n");
  EXPECT_EQ(newsrc(), "alt.test: 1-101\n");
  EXPECT_EQ(squish().size(), 1u);
}

// What each verbose level adds: -v the groups, -vv the commands sent,
// -vvv the replies, -vvvv the article's lines.
TEST_F(InboundJobTest, EachVerboseLevelShowsMore) {
  // Texts that must appear on stdout at one level, and texts that must not.
  struct Level {
    int verbose;
    std::vector<std::string> shown;
    std::vector<std::string> not_shown;
  };
  const std::string unread = "    1 unread article(s) in alt.test\n";
  // Each list of forbidden texts holds what the higher levels add, so output that comes a level
  // too early fails the test just as missing output does.
  const Level levels[] = {
      {0, {}, {unread, ">>> ", "<<< ", "Body of 101"}},
      {1, {unread, "Group alt.test: 1 article imported"}, {">>> ", "<<< ", "Body of 101"}},
      {2, {">>> GROUP alt.test\n", ">>> ARTICLE 101\n", ">>> QUIT\n"}, {"<<< ", "Body of 101"}},
      {3, {"<<< 200 news.x ready", "<<< 211 1 101 101 alt.test\n", "<<< 220 101 <101@x.invalid>\n"},
       {"Body of 101"}},
      {4, {"<<< 220 101 <101@x.invalid>\nPath: relay!not-for-mail\n", "\nBody of 101\n.\n"}, {}},
  };
  for (const Level& level : levels) {
    SCOPED_TRACE(level.verbose);
    SetUp();
    squish_area = home.file("level" + std::to_string(level.verbose));
    write_file(options.newsrc_path, "alt.test: 1-100\n");
    options.verbose = level.verbose;
    console_start(stdout, false, level.verbose);
    start(serve("211 1 101 101 alt.test\r\n", {article_reply(101, simple_article(101))}));
    EXPECT_EQ(run(), JobOutcome::kDone);
    console_start(stdout, false, 0);
    // Called for its effect, not its result: the server is finished before the next round replaces
    // it.
    transcript();
    for (const std::string& text : level.shown) EXPECT_THAT(out, HasSubstr(text));
    for (const std::string& text : level.not_shown) EXPECT_THAT(out, testing::Not(HasSubstr(text)));
  }
}

// Each error of the run is an entry of the log too, with the job, the group
// and its area; a damaged area says where it is damaged.
TEST_F(InboundJobTest, ErrorsAreLoggedWithTheirGroupAndArea) {
  TempDir work;
  // Two kinds of error in one run: alt.none has no area and is passed over, while the area of
  // alt.test is damaged and makes the program fail.
  write_file(options.newsrc_path, "alt.none: \nalt.test: 1-100\n");
  // Sixty-four times the letter x is no Squish header, so the area exists but MsgOpenArea refuses
  // it.
  write_file(squish_area + ".sqd", std::string(64, 'x'));
  write_file(squish_area + ".sqi", "");
  start(serve("211 2 101 102 alt.test\r\n", {}));
  write_file(work.file("kelvo.cfg"), "from 2:250/10\nnewsserver " + scripted_server_address(*server) +
                                         "\nalt.test $" + squish_area + "\n");
  auto result = testing_support::run_program({KELVO_BINARY, "-i", "-l"}, work.path, {{"MAILGATE", home.path}});
  transcript();
  EXPECT_EQ(result.exit_status, 255);
  // Only the beginning is compared, up to the name of the damaged file; the details printed behind
  // it are left open.
  EXPECT_THAT(result.err, testing::StartsWith("No Squish msgbase defined for group alt.none\n"
                                              "MsgOpenArea: Invalid or corrupted file\n"
                                              "Group alt.test, area $" + squish_area + ": " +
                                              squish_area + ".sqd"));
  std::string log = read_file(home.file("kelvo.log"));
  EXPECT_THAT(log, HasSubstr(" Error: inbound alt.none No Squish msgbase defined for group alt.none\n"));
  EXPECT_THAT(log, HasSubstr(" Error: inbound alt.test MsgOpenArea: Invalid or corrupted file (area $" +
                             squish_area + ")\n"));
  EXPECT_THAT(log, HasSubstr(" Error: inbound alt.test Group alt.test, area $" + squish_area + ": "));
}

// A port of the loopback interface that nothing listens on just now.
uint16_t unused_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in the zeroed address is 0, which lets the system choose a free one; getsockname then
  // reads back which it was. After close() nothing reserves it, so callers use it at once.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// A server that is not there is an error of the job, in the log as well.
TEST_F(InboundJobTest, AFailedConnectionIsLoggedForTheJob) {
  TempDir work;
  write_file(options.newsrc_path, "alt.test: 1-100\n");
  std::string address = "127.0.0.1:" + std::to_string(unused_port());
  write_file(work.file("kelvo.cfg"), "newsserver " + address + "\nalt.test $" + squish_area + "\n");
  auto result = testing_support::run_program({KELVO_BINARY, "-i", "-l"}, work.path, {{"MAILGATE", home.path}});
  EXPECT_EQ(result.err, "Couldn't connect to " + address + " news server, try again later.\n");
  // The entry names the job but no group, because the connection fails before the first group is
  // begun; the summary accordingly counts 0 groups.
  EXPECT_THAT(read_file(home.file("kelvo.log")),
              HasSubstr(" Error: inbound Couldn't connect to " + address + " news server, try again later.\n"));
  EXPECT_THAT(result.out, HasSubstr("\nSummary: inbound 0 groups, 0 articles imported, 0 skipped, stopped early, "));
}

// The ARTICLE commands out before the first answer comes: a window's worth.
size_t first_requests(const GatewaySettings& gateway, size_t unread) {
  // With 2 articles unread, a window of 1 gives 1 and a window of 8 gives 2. The tests build their
  // expected exchange from it, so they hold for whatever window the gateway settings bring.
  return std::min<size_t>(unread, static_cast<size_t>(gateway.article_window));
}

// The server's half of one login: 381 answers the user name and asks for the password, 281 accepts
// it.
const std::vector<ScriptStep> kLogin = {read_line_step(), send_step("381 password\r\n"),
                                        read_line_step(), send_step("281 ok\r\n")};

// For 101 and a count of 2 this is ARTICLE 101 and ARTICLE 102, each with CRLF: the run of
// requests sent when none of the numbers is read already.
std::string article_requests(int first, size_t count) {
  std::string requests;
  for (size_t i = 0; i < count; ++i) requests += "ARTICLE " + std::to_string(first + i) + "\r\n";
  return requests;
}

// An ARTICLE that draws 480 is answered with the login and asked again,
// once: the answers to the requests behind it, refused too, are read first,
// and the window is sent again after the login.
TEST_F(InboundJobTest, AuthenticationRequiredForAnArticleIsAnsweredWithTheLogin) {
  write_file(home.file("passwd.nntp"), "127.0.0.1:sysop:secret\n");
  ASSERT_EQ(chmod(home.file("passwd.nntp").c_str(), 0600), 0);
  write_file(options.newsrc_path, "alt.test: 1-100\n");
  // The requests sent together with the first are refused as well, so the script needs one 480 for
  // each of them.
  const size_t refused = first_requests(gateway, 2);
  // With a password file configured the job logs in right after the greeting, so the script begins
  // with a login even before GROUP.
  std::vector<ScriptStep> script = kLogin;
  for (const ScriptStep& step :
       serve("211 2 101 102 alt.test\r\n",
             std::vector<std::string>(refused, "480 authentication required\r\n")))
    script.push_back(step);
  script.insert(script.end(), kLogin.begin(), kLogin.end());
  for (const std::string& reply :
       {article_reply(101, simple_article(101)), article_reply(102, simple_article(102))}) {
    script.push_back(read_line_step());
    script.push_back(send_step(reply));
  }
  start(script);
  config.push_back({"authfile", home.file("passwd.nntp")});
  config.push_back({"authplain", "yes"});
  EXPECT_EQ(run(), JobOutcome::kDone);
  const std::string sent_login = "AUTHINFO USER sysop\r\nAUTHINFO PASS secret\r\n";
  // With a window of 2 or more, both ARTICLE commands go out before the second login and again
  // after it. With a window of 1, only ARTICLE 101 stands before it.
  EXPECT_EQ(transcript(), sent_login + "GROUP alt.test\r\n" + article_requests(101, refused) +
                              sent_login + "ARTICLE 101\r\nARTICLE 102\r\nQUIT\r\n");
  EXPECT_EQ(newsrc(), "alt.test: 1-102\n");
  EXPECT_EQ(squish().size(), 2u);
  EXPECT_EQ(err, "");
}

// A login asked for in the middle of a group, with answers of every kind
// still coming for the requests behind the 480: what is dropped is asked
// for again, and every article is stored once.
TEST_F(InboundJobTest, AnswersDroppedForALoginAreAskedForAgain) {
  // The script has 103, 104 and 105 already requested when the 480 for 102 is read. A smaller
  // window would not have sent them all by then, and the scripted answers would fall to the wrong
  // requests.
  if (gateway.article_window < 3) GTEST_SKIP() << "needs three requests behind the 480";
  write_file(home.file("passwd.nntp"), "127.0.0.1:sysop:secret\n");
  ASSERT_EQ(chmod(home.file("passwd.nntp").c_str(), 0600), 0);
  write_file(options.newsrc_path, "alt.test: 1-100\n");
  std::vector<ScriptStep> script = kLogin;
  // Behind the refused 102 come a whole article, a 423 and another 480. None of the three is used,
  // not even the complete article 103: it is dropped and requested again after the login.
  for (const ScriptStep& step : serve("211 5 101 105 alt.test\r\n",
                                      {article_reply(101, simple_article(101)),
                                       "480 session expired\r\n", article_reply(103, simple_article(103)),
                                       "423 gone\r\n", "480 session expired\r\n"}))
    script.push_back(step);
  script.insert(script.end(), kLogin.begin(), kLogin.end());
  // The four numbers from 102 on are answered afresh. 104 is missing this time too, so it ends up
  // marked read but not stored.
  for (int number : {102, 103, 104, 105}) {
    script.push_back(read_line_step());
    script.push_back(send_step(number == 104 ? "423 gone\r\n"
                                             : article_reply(number, simple_article(number))));
  }
  start(script);
  config.push_back({"authfile", home.file("passwd.nntp")});
  config.push_back({"authplain", "yes"});
  EXPECT_EQ(run(), JobOutcome::kDone);
  const std::string sent_login = "AUTHINFO USER sysop\r\nAUTHINFO PASS secret\r\n";
  EXPECT_EQ(transcript(), sent_login + "GROUP alt.test\r\n" + article_requests(101, 5) +
                              sent_login + article_requests(102, 4) + "QUIT\r\n");
  EXPECT_EQ(newsrc(), "alt.test: 1-105\n");
  std::vector<std::string> subjects;
  for (const StoredMessage& message : squish()) subjects.push_back(message.header.subj);
  EXPECT_EQ(subjects, (std::vector<std::string>{"article 101", "article 102", "article 103",
                                                "article 105"}));
}

// A window holds as many requests as it is long, numbers read passed over,
// and gets one more request for each answer: a server that stops answering
// has never more than the window's requests out besides the answered ones.
TEST_F(InboundJobTest, TheWindowKeepsItsRequestsOutAheadOfTheAnswers) {
  write_file(options.newsrc_path, "alt.test: 1-100,103-104\n");
  // The server stops answering after 102, and one second keeps the wait for it short.
  gateway.timeout_seconds = 1;
  start(serve("211 300 1 300 alt.test\r\n",
              {article_reply(101, simple_article(101)), article_reply(102, simple_article(102))}));
  EXPECT_EQ(run(), JobOutcome::kUnfinished);
  std::string sent = transcript();
  std::vector<int> requested;
  for (const std::string& line : testing_support::lines_of(sent))
    if (line.starts_with("ARTICLE ")) requested.push_back(std::stoi(line.substr(8)));
  const size_t window = static_cast<size_t>(gateway.article_window);
  // Two answered requests, the one being waited for and a window behind it: with a window of 8
  // that is 11 at most.
  EXPECT_LE(requested.size(), 2 + window + 1) << sent;
  EXPECT_GE(requested.size(), std::min<size_t>(window + 1, 3)) << sent;
  for (size_t i = 0; i < requested.size(); ++i) {
    // 103 and 104 are read already, so the requests run 101, 102, 105, 106: index 2 gives 2 + 103
    // = 105.
    int expected = static_cast<int>(i) + (i < 2 ? 101 : 103);
    EXPECT_EQ(requested[i], expected) << sent;
  }
  // Only 101 and 102 were fetched, but they close the gap before 103-104, so the set reads 1-104.
  EXPECT_EQ(newsrc(), "alt.test: 1-104\n");
  EXPECT_EQ(squish().size(), 2u);
}

// What a server makes of one request in a random exchange.
enum class Fate { kArticle, kMissing, kCutArticle, kClosed, kOutOfStep };

// `stored` and `answered` can differ, because a 423 answers a request without an article. The next
// run has to begin at the first number not answered, whatever was stored.
struct RandomExchange {
  std::vector<ScriptStep> script;
  std::vector<int> stored;  // the numbers whose articles the area must hold
  int answered = 0;         // requests answered before the server failed
};

// Writes a server script for `count` numbers from `first` on. It goes on until a number draws one
// of the failing fates; the script then closes the connection, and the numbers behind it get no
// answer.
RandomExchange random_exchange(int first, int count, std::mt19937& random) {
  RandomExchange exchange;
  exchange.script = {read_line_step(), send_step("211 " + std::to_string(count) + " " +
                                                 std::to_string(first) + " " +
                                                 std::to_string(first + count - 1) + " alt.test\r\n")};
  for (int n = first; n < first + count; ++n) {
    // Mostly whole answers, so that failures meet every depth of the window.
    int roll = static_cast<int>(random() % 20);
    // Of the 20 rolls 13 give an article, 3 a missing one, 1 a cut article, 1 a closed connection
    // and 2, namely 18 and 19, an answer out of step.
    Fate fate = roll < 13 ? Fate::kArticle : roll < 16 ? Fate::kMissing
              : roll == 16 ? Fate::kCutArticle : roll == 17 ? Fate::kClosed : Fate::kOutOfStep;
    exchange.script.push_back(read_line_step());
    std::string article = article_reply(n, simple_article(n));
    switch (fate) {
      case Fate::kArticle:
        exchange.script.push_back(send_step(article));
        exchange.stored.push_back(n);
        ++exchange.answered;
        // The two good fates go on with the next number. The failing ones leave the switch by
        // `break` and come to the close step, after which the loop ends.
        continue;
      case Fate::kMissing:
        exchange.script.push_back(send_step("423 gone\r\n"));
        ++exchange.answered;
        continue;
      case Fate::kCutArticle:
        // The remainder is at most size - 4, so the last four bytes at least are missing. They
        // contain the dot of the end mark, so the article is never complete; at 0 nothing is sent
        // at all.
        exchange.script.push_back(send_step(article.substr(0, random() % (article.size() - 3))));
        break;
      case Fate::kClosed:
        break;
      case Fate::kOutOfStep:
        // The article is whole and well formed; only the number in its status line shows that it
        // belongs to another request.
        exchange.script.push_back(send_step(article_reply(n + 1, simple_article(n + 1))));
        break;
    }
    exchange.script.push_back(close_step());
    break;
  }
  return exchange;
}

// Whatever the server does with a window of requests out, the articles
// answered before a failure are stored and marked read, those after it stay
// unread, and the next run brings the rest: each article ends up in the area
// exactly once.
TEST_F(InboundJobTest, RandomFailuresNeverLoseOrDoubleAnArticle) {
  // The fixed seed gives the same sequence on each run of the test, so a trial that fails, named
  // by the trace, can be repeated.
  std::mt19937 random(20261222);
  // The first value is taken from the settings before the loop begins to overwrite them. Sixty
  // trials use each of the four entries 15 times.
  const int windows[] = {gateway.article_window, 1, 3, 8};
  for (int trial = 0; trial < 60; ++trial) {
    SetUp();
    squish_area = home.file("random" + std::to_string(trial));
    gateway.article_window = windows[trial % 4];
    // Between 1 and 24 articles, so groups both shorter and longer than a window of 8 occur.
    const int count = 1 + static_cast<int>(random() % 24);
    SCOPED_TRACE("trial " + std::to_string(trial) + ", window " +
                 std::to_string(gateway.article_window) + ", " + std::to_string(count) + " articles");
    write_file(options.newsrc_path, "alt.test: 1-100\n");
    RandomExchange exchange = random_exchange(101, count, random);
    start(exchange.script);
    // The outcome is not compared, since an exchange may or may not contain a failure; what the
    // run left in newsrc and the area is what counts.
    run();
    transcript();
    // The first number without an answer: after 3 answers it is 104 and newsrc must say 1-103;
    // after none it is 101 and newsrc stays at 1-100.
    int next = 101 + exchange.answered;
    EXPECT_EQ(newsrc(), "alt.test: 1-" + std::to_string(next - 1) + "\n");
    std::vector<std::string> expected;
    for (int n : exchange.stored) expected.push_back("article " + std::to_string(n));
    std::vector<std::string> subjects;
    for (const StoredMessage& message : squish()) subjects.push_back(message.header.subj);
    EXPECT_EQ(subjects, expected);
    // The next run, against a server that answers every request.
    std::vector<std::string> rest;
    // The number at which the first exchange failed is served again here. If nothing failed,
    // `rest` is empty and the second run has nothing to request.
    for (int n = next; n < 101 + count; ++n) {
      rest.push_back(article_reply(n, simple_article(n)));
      expected.push_back("article " + std::to_string(n));
    }
    start(serve("211 " + std::to_string(count) + " 101 " + std::to_string(100 + count) +
                    " alt.test\r\n",
                rest));
    EXPECT_EQ(run(), JobOutcome::kDone) << err;
    transcript();
    subjects.clear();
    for (const StoredMessage& message : squish()) subjects.push_back(message.header.subj);
    // `expected` now holds the articles of both runs in order, so a lost one, a doubled one or one
    // out of place makes the lists differ.
    EXPECT_EQ(subjects, expected);
    EXPECT_EQ(newsrc(), "alt.test: 1-" + std::to_string(100 + count) + "\n");
  }
}

// A server that answers for another article than the one asked for has
// lost step with the client: nothing more is read from it, and the article
// stays unread.
TEST_F(InboundJobTest, AnAnswerOutOfStepIsALostConnection) {
  write_file(options.newsrc_path, "alt.test: 1-100\nalt.two: 1-5\n");
  start(survey_of_two("211 3 101 103 alt.test\r\n",
                      serve("211 3 101 103 alt.test\r\n",
                            {article_reply(101, simple_article(101)),
                             article_reply(103, simple_article(103)),
                             article_reply(103, simple_article(103))})));
  EXPECT_EQ(run(), JobOutcome::kUnfinished);
  EXPECT_EQ(newsrc(), "alt.test: 1-101\nalt.two: 1-5\n");
  ASSERT_EQ(squish().size(), 1u);
  EXPECT_THAT(err, HasSubstr("The news server answered ARTICLE 102 out of step (220 103 "
                             "<103@x.invalid>); the connection is given up.\n"));
  EXPECT_THAT(err, HasSubstr("Connection to the news server lost in alt.test"));
  EXPECT_FALSE(std::filesystem::exists(home.file("alt_two")));
}

struct GroupOutOfStepCase {
  const char* name;
  std::vector<ScriptStep> script;
};

// A GROUP answered for another group, in the survey or when a group is
// selected again for its ARTICLEs: client and server have lost step, so
// nothing more is read, and nothing stored or marked read.
TEST_F(InboundJobTest, AGroupAnsweredOutOfStepIsALostConnection) {
  const GroupOutOfStepCase cases[] = {
      {"in the survey", {read_line_step(), send_step("211 1 6 6 alt.two\r\n")}},
      {"selected again",
       survey_of_two("211 1 101 101 alt.test\r\n",
                     serve("211 1 6 6 alt.two\r\n", {article_reply(6, simple_article(6))}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    write_file(options.newsrc_path, "alt.test: 1-100\nalt.two: 1-5\n");
    start(c.script);
    EXPECT_EQ(run(), JobOutcome::kUnfinished);
    EXPECT_THAT(err, HasSubstr("The news server answered GROUP alt.test out of step (211 1 6 6 "
                               "alt.two); the connection is given up.\n"));
    EXPECT_THAT(err, HasSubstr("Connection to the news server lost in alt.test"));
    EXPECT_EQ(newsrc(), "alt.test: 1-100\nalt.two: 1-5\n");
    transcript();
    EXPECT_FALSE(std::filesystem::exists(squish_area + ".sqd"));
    EXPECT_FALSE(std::filesystem::exists(home.file("alt_two")));
  }
}

// A group the server refuses when it is selected again, with its ARTICLEs
// behind the GROUP: their answers are for no group or for the group
// selected before, and none is stored; the next group is served.
TEST_F(InboundJobTest, AGroupRefusedInTheStreamIsPassedOverAndItsAnswersDropped) {
  write_file(options.newsrc_path, "alt.test: 1-100\nalt.two: 1-5\n");
  std::vector<ScriptStep> script = survey_of_two(
      "211 1 101 101 alt.test\r\n",
      serve("411 No such group alt.test\r\n", {article_reply(101, simple_article(101))}));
  auto second = serve("211 1 6 6 alt.two\r\n", {article_reply(6, simple_article(6))});
  script.insert(script.end(), second.begin(), second.end());
  start(script);
  EXPECT_EQ(run(), JobOutcome::kDone);
  EXPECT_EQ(err, "411 No such group alt.test: alt.test\n");
  EXPECT_EQ(newsrc(), "alt.test: 1-100\nalt.two: 1-6\n");
  EXPECT_EQ(transcript(), "GROUP alt.test\r\nGROUP alt.two\r\nGROUP alt.test\r\nARTICLE 101\r\n"
                          "GROUP alt.two\r\nARTICLE 6\r\nQUIT\r\n");
  EXPECT_FALSE(std::filesystem::exists(squish_area + ".sqd"));
  auto messages = read_area(home.file("alt_two"), MSGTYPE_SDM | MSGTYPE_ECHO);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_STREQ(messages[0].header.subj, "article 6");
}

// A login asked for with the next group's GROUP and ARTICLE already behind
// the 480: their answers are dropped with it, and the next group is
// selected and asked for again after the login.
TEST_F(InboundJobTest, ALoginInTheStreamSendsTheNextGroupAgain) {
  if (gateway.article_window < 4) GTEST_SKIP() << "needs the next group behind the 480";
  write_file(home.file("passwd.nntp"), "127.0.0.1:sysop:secret\n");
  ASSERT_EQ(chmod(home.file("passwd.nntp").c_str(), 0600), 0);
  write_file(options.newsrc_path, "alt.test: 1-100\nalt.two: 1-5\n");
  std::vector<ScriptStep> script = kLogin;
  for (const ScriptStep& step :
       survey_of_two("211 1 101 101 alt.test\r\n",
                     serve("211 1 101 101 alt.test\r\n",
                           {"480 session expired\r\n", "480 session expired\r\n",
                            "480 session expired\r\n"})))
    script.push_back(step);
  script.insert(script.end(), kLogin.begin(), kLogin.end());
  script.push_back(read_line_step());
  script.push_back(send_step(article_reply(101, simple_article(101))));
  auto second = serve("211 1 6 6 alt.two\r\n", {article_reply(6, simple_article(6))});
  script.insert(script.end(), second.begin(), second.end());
  start(script);
  config.push_back({"authfile", home.file("passwd.nntp")});
  config.push_back({"authplain", "yes"});
  EXPECT_EQ(run(), JobOutcome::kDone) << err;
  const std::string sent_login = "AUTHINFO USER sysop\r\nAUTHINFO PASS secret\r\n";
  EXPECT_EQ(transcript(), sent_login + "GROUP alt.test\r\nGROUP alt.two\r\nGROUP alt.test\r\n"
                                       "ARTICLE 101\r\nGROUP alt.two\r\nARTICLE 6\r\n" +
                              sent_login + "ARTICLE 101\r\nGROUP alt.two\r\nARTICLE 6\r\nQUIT\r\n");
  EXPECT_EQ(newsrc(), "alt.test: 1-101\nalt.two: 1-6\n");
  EXPECT_EQ(squish().size(), 1u);
  EXPECT_EQ(read_area(home.file("alt_two"), MSGTYPE_SDM | MSGTYPE_ECHO).size(), 1u);
  EXPECT_EQ(err, "");
}

// maxfetch counts only numbers not read yet: later ranges of the read set
// are passed over without counting.
TEST(ImportSpan, MaxFetchCutsTheSpanAtItsCountOfUnreadNumbers) {
  struct Case {
    ReadSet fitted;
    int32_t last;
    int32_t max_fetch;
    ImportSpan span;
  };
  // Take 1-100 and 103-110 read, last number 120 and a maxfetch of 4. The four unread numbers are
  // 101, 102, 111 and 112, so the span ends at 112 and leaves 8 for later. Its `unread` is 12, the
  // width of the span with the read numbers counted in. A maxfetch of 0 sets no limit.
  const Case cases[] = {
      {{{1, 100}}, 120, 0, {101, 120, 20, 0}},
      {{{1, 100}}, 120, 5, {101, 105, 5, 15}},
      {{{1, 100}}, 120, 20, {101, 120, 20, 0}},
      {{{1, 100}}, 120, 50, {101, 120, 20, 0}},
      {{{1, 100}, {103, 110}}, 120, 4, {101, 112, 12, 8}},
      {{{1, 100}, {103, 110}}, 120, 2, {101, 102, 2, 18}},
      {{{1, 100}, {103, 120}}, 120, 5, {101, 120, 20, 0}},
      {{{1, 499}}, 499, 3, {500, 499, 0, 0}},
      {{}, 10, 3, {1, 3, 3, 7}},
  };
  for (const Case& c : cases) {
    ImportSpan span = import_span(c.fitted, c.last, c.max_fetch);
    SCOPED_TRACE(std::to_string(c.last) + " with maxfetch " + std::to_string(c.max_fetch));
    EXPECT_EQ(c.span.start, span.start);
    EXPECT_EQ(c.span.last, span.last);
    EXPECT_EQ(c.span.unread, span.unread);
    EXPECT_EQ(c.span.left_for_later, span.left_for_later);
    // The span never holds more unread numbers than maxfetch allows.
    int64_t unread = 0;
    // The loop variable is wider than an article number, so counting past `last` cannot overflow;
    // each number outside the read set adds 1.
    for (int64_t n = span.start; n <= span.last; ++n) unread += !range_contains(static_cast<int32_t>(n), c.fitted);
    if (c.max_fetch > 0) {
      EXPECT_LE(unread, c.max_fetch);
    }
  }
}

}  // namespace

namespace {

// A body line one character longer than a line read holds, ending in the
// end mark, followed by lines shaped like the reply to the next ARTICLE: a
// reader that took the last piece for the end of the article would store
// the rest as a message of the poster's choosing.
std::vector<std::string> smuggling_article() {
  // The long line has 8192 characters: the first read takes the 8191 letters and leaves the dot as
  // a piece of its own, which looks just like the end mark.
  return {"From: smuggler@x.invalid", "Subject: smuggler", "", std::string(8191, 'A') + ".",
          "220 102 <forged@x.invalid> article", "From: forger@x.invalid", "Subject: forged", "",
          "forged body"};
}

TEST_F(InboundJobTest, APieceThatLooksLikeTheEndMarkIsPartOfItsLine) {
  write_file(options.newsrc_path, "alt.test: 1-100\n");
  start(serve("211 2 101 102 alt.test\r\n",
              {article_reply(101, smuggling_article()), article_reply(102, simple_article(102))}));
  EXPECT_EQ(run(), JobOutcome::kDone);
  EXPECT_EQ(err, "");
  EXPECT_EQ(transcript(), "GROUP alt.test\r\nARTICLE 101\r\nARTICLE 102\r\nQUIT\r\n");
  EXPECT_EQ(newsrc(), "alt.test: 1-102\n");
  auto messages = squish();
  // Two messages and not three: the lines imitating a reply are stored as plain body text of 101,
  // and the real answer to ARTICLE 102 still meets its request.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_STREQ(messages[0].header.subj, "smuggler");
  EXPECT_EQ(runs_counted(messages[0].text),
            runs_counted("From: smuggler@x.invalid\r\r" + std::string(8191, 'A') +
                         ".\r220 102 <forged@x.invalid> article\rFrom: forger@x.invalid\r"
                         "Subject: forged\r\rforged body\r---\r * Origin: 2:250/10 (Usenet)"));
  EXPECT_STREQ(messages[1].header.subj, "article 102");
}

TEST_F(InboundJobTest, AHeaderLineLongerThanALineReadStaysOneHeader) {
  write_file(options.newsrc_path, "alt.test: 1-100\n");
  const std::string value(9000, 'h');
  start(serve("211 1 101 101 alt.test\r\n",
              {article_reply(101, {"X-Long: " + value, "Subject: after it", "", "body"})}));
  EXPECT_EQ(run(), JobOutcome::kDone);
  auto messages = squish();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_STREQ(messages[0].header.subj, "after it");
  EXPECT_EQ(runs_counted(rfc_kludges(messages[0].ctrl)),
            runs_counted("\x01RFC-X-Long: " + value));
  EXPECT_EQ(messages[0].text, "\rbody\r---\r * Origin: 2:250/10 (Usenet)");
}

}  // namespace

namespace {

// Compared literally by the time-out tests. Another test uses it inside a regular expression,
// where its full stops match any character, themselves included.
const std::string kLostInAltTest =
    "Connection to the news server lost in alt.test; the articles not yet fetched are fetched by "
    "the next run.\n";

// `newsrc` is the expected line of alt.test only; the test adds the unchanged line of alt.two.
struct SilenceCase {
  const char* name;
  std::vector<ScriptStep> script;  // the server's part after its greeting
  const char* awaited;             // how the time-out message ends
  size_t stored;
  const char* newsrc;
};

// The server falls silent at one moment or another: each wait ends after
// the time-out, and the job ends as though the connection were lost.
TEST_F(InboundJobTest, ASilentServerTimesOutLikeALostConnection) {
  const std::string group_reply = "211 3 1 103 alt.test\r\n";
  const std::string half_article = "220 101 <101@x.invalid>\r\nSubject: half\r\n\r\nfirst half\r\n";
  const SilenceCase cases[] = {
      {"silent after GROUP", {read_line_step()}, "answer GROUP alt.test", 0, "alt.test: 1-100\n"},
      {"silent after the next ARTICLE",
       survey_of_two(group_reply, serve(group_reply, {article_reply(101, simple_article(101))})),
       "answer ARTICLE 102", 1, "alt.test: 1-101\n"},
      {"stalled half-way through an article",
       survey_of_two(group_reply, serve(group_reply, {half_article})), "answer ARTICLE 101", 0,
       "alt.test: 1-100\n"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    squish_area = home.file("silent" + std::to_string(++index));
    gateway.timeout_seconds = 1;
    write_file(options.newsrc_path, "alt.test: 1-100\nalt.two: 1-5\n");
    start(c.script);
    EXPECT_EQ(run(), JobOutcome::kUnfinished);
    EXPECT_EQ(err, "Timed out after 1 s waiting for " + scripted_server_address(*server) + " to " +
                       c.awaited + ".\n" + kLostInAltTest);
    EXPECT_EQ(newsrc(), std::string(c.newsrc) + "alt.two: 1-5\n");
    EXPECT_EQ(squish().size(), c.stored);
    EXPECT_FALSE(std::filesystem::exists(home.file("alt_two")));
  }
}

// The key in kelvo.cfg, end to end.
TEST_F(InboundJobTest, TheTimeoutKeyBoundsEveryWaitOfKelvo) {
  TempDir work;
  write_file(options.newsrc_path, "alt.test: 1-100\n");
  start({read_line_step()});
  const std::string address = scripted_server_address(*server);
  write_file(work.file("kelvo.cfg"),
             "timeout 1\nnewsserver " + address + "\nalt.test $" + squish_area + "\n");
  auto result = testing_support::run_program({KELVO_BINARY, "-i", "-l"}, work.path,
                                             {{"MAILGATE", home.path}});
  EXPECT_EQ(result.err,
            "Timed out after 1 s waiting for " + address + " to answer GROUP alt.test.\n" +
                kLostInAltTest);
  // No QUIT follows a time-out, unlike a refusal that the server has sent in an orderly reply.
  EXPECT_EQ(transcript(), "GROUP alt.test\r\n");
  EXPECT_EQ(newsrc(), "alt.test: 1-100\n");
  // The time-out is an error of the log as well, with its group and area.
  EXPECT_THAT(read_file(home.file("kelvo.log")),
              HasSubstr(" Error: inbound alt.test Timed out after 1 s waiting for " + address +
                        " to answer GROUP alt.test. (area $" + squish_area + ")\n"));
}

}  // namespace

namespace {

// An article over maxarticle is read to its end, not stored, marked read
// and reported; the group goes on.
TEST_F(InboundJobTest, AnArticleOverMaxArticleIsSkippedAndReported) {
  write_file(options.newsrc_path, "alt.test: 1-100\n");
  gateway.max_article_bytes = 2000;
  options.log_level = 1;
  log_open(home.file("kelvo.log"), "kelvo");
  std::vector<std::string> large = simple_article(101);
  // Forty lines of 98 characters and CRLF make 4000 bytes, twice the limit of 2000.
  for (int i = 0; i < 40; ++i) large.push_back(std::string(98, 'x'));
  start(serve("211 3 101 103 alt.test\r\n",
              {article_reply(101, large), article_reply(102, simple_article(102)),
               article_reply(103, simple_article(103))}));
  EXPECT_EQ(run(), JobOutcome::kDone);
  log_close();
  uint64_t size = 0;
  // The size reported counts each line with its CRLF but neither the status line nor the end mark.
  for (const auto& line : large) size += line.size() + 2;
  const std::string why = std::to_string(size) + " bytes, more than maxarticle 2000";
  EXPECT_EQ(err, "Article 101 not stored: " + why + ".\n");
  EXPECT_THAT(read_file(home.file("kelvo.log")), HasSubstr(" Skip: ARTICLE 101 " + why + "\n"));
  EXPECT_EQ(tally.counts.imported, 2);
  EXPECT_EQ(tally.counts.skipped[static_cast<size_t>(SkipReason::kTooLarge)], 1);
  EXPECT_EQ(transcript(),
            "GROUP alt.test\r\nARTICLE 101\r\nARTICLE 102\r\nARTICLE 103\r\nQUIT\r\n");
  // 101 is marked read although it was not stored; otherwise the next run would fetch it again
  // only to skip it again.
  EXPECT_EQ(newsrc(), "alt.test: 1-103\n");
  auto messages = squish();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_STREQ(messages[0].header.subj, "article 102");
  EXPECT_STREQ(messages[1].header.subj, "article 103");
}

struct EndlessCase {
  const char* name;
  std::string start;  // the reply line and what comes before the endless part
  std::string chunk;  // sent again and again
};

// The first two cases never end a line, one in the header and one in the body. The third sends
// proper lines but never the end mark, so a limit on the length of lines alone would not stop it.
const EndlessCase kEndless[] = {
    {"an endless header line", "220 101 <101@x.invalid>\r\nX-Endless: ", std::string(65536, 'h')},
    {"an endless body line", "220 101 <101@x.invalid>\r\nSubject: s\r\n\r\n",
     std::string(65536, 'b')},
    {"an article that never ends", "220 101 <101@x.invalid>\r\nSubject: s\r\n\r\n",
     [] {
       // Lines of 72 bytes are added until 65536 is reached, which takes 911 of them, 65592 bytes.
       // The chunk ends with CRLF, so repeated chunks join at a line end.
       std::string lines;
       while (lines.size() < 65536) lines += std::string(70, 'l') + "\r\n";
       return lines;
     }()},
};

// The total has to stay above maxarticle plus kArticleOverrun, or the script would run out before
// the client gives up.
constexpr uint64_t kEndlessChunks = 200 * 16;  // 200 MB of 64 KB chunks

// However much the server sends without ending the article, the group ends
// after maxarticle + 64 MB, as after a lost connection; the article counts
// as read, and the next run goes on behind it.
TEST_F(InboundJobTest, AnArticleWithoutEndIsGivenUpWithTheConnection) {
  for (const auto& c : kEndless) {
    SCOPED_TRACE(c.name);
    SetUp();
    squish_area = home.file(std::string("endless") + c.name[3]);
    gateway.max_article_bytes = 1000;
    write_file(options.newsrc_path, "alt.test: 1-100\nalt.two: 1-5\n");
    start(survey_of_two("211 3 101 103 alt.test\r\n",
                        {read_line_step(), send_step("211 3 101 103 alt.test\r\n"), read_line_step(),
                         send_step(c.start), send_repeated_step(c.chunk, kEndlessChunks)}));
    EXPECT_EQ(run(), JobOutcome::kUnfinished);
    EXPECT_THAT(err, testing::MatchesRegex("Article 101 not stored: no end after [0-9]+ bytes; the "
                                           "connection is given up.\n" + kLostInAltTest));
    uint64_t taken = std::stoull(err.substr(err.find("after ") + 6));
    EXPECT_GE(taken, 1000 + kArticleOverrun);
    EXPECT_LT(taken, 1000 + kArticleOverrun + kReceivedArticleLineSize + c.start.size());
    EXPECT_EQ(newsrc(), "alt.test: 1-101\nalt.two: 1-5\n");
    EXPECT_EQ(squish().size(), 0u);
    EXPECT_FALSE(std::filesystem::exists(home.file("alt_two")));
  }
}

// Whatever the server sends, kelvo stays below 64 MB; with the default
// maxarticle, each case makes it read about 65 MB of one article.
TEST_F(InboundJobTest, KelvoStaysBelow64MegabytesWhateverTheServerSends) {
  for (const auto& c : kEndless) {
    SCOPED_TRACE(c.name);
    SetUp();
    TempDir work;
    write_file(options.newsrc_path, "alt.test: 1-100\n");
    start({read_line_step(), send_step("211 3 101 103 alt.test\r\n"), read_line_step(),
           send_step(c.start), send_repeated_step(c.chunk, kEndlessChunks)});
    write_file(work.file("kelvo.cfg"),
               "newsserver " + scripted_server_address(*server) + "\nalt.test $" + squish_area +
                   "\n" + testing_support::window_config_line());
    // Under AddressSanitizer every buffer freed as the message grows in its
    // steps would stay in the quarantine, resident; the program's own
    // memory is what is measured. Other builds pass the variable over.
    auto result = testing_support::run_program(
        {KELVO_BINARY, "-i"}, work.path,
        {{"MAILGATE", home.path}, {"ASAN_OPTIONS", "quarantine_size_mb=0"}});
    EXPECT_THAT(result.err, HasSubstr("Article 101 not stored: no end after "));
    EXPECT_EQ(newsrc(), "alt.test: 1-101\n");
    // A peak of 0 would mean that nothing was measured, and the upper bound would then hold
    // without proving anything.
    EXPECT_GT(result.peak_rss_kilobytes, 0);
    // The figure is in kilobytes, so the bound is 64 MB, less than what is read of the article: a
    // program that kept it all in memory would fail here.
    EXPECT_LT(result.peak_rss_kilobytes, 64 * 1024);
    std::printf("peak resident memory of kelvo -i with %s: %ld KB\n", c.name,
                result.peak_rss_kilobytes);
    transcript();
  }
}

// A run that stored articles but could not record them leaves them for
// the next, which finds them in the area: they are skipped, and the
// group's line says why.
TEST_F(InboundJobTest, ArticlesFoundInTheAreaAreCountedAsAlreadyStored) {
  // The same number gives the same Message-ID in both runs, which is how the second run can find
  // the articles in the area.
  auto with_id = [](int number) {
    std::vector<std::string> lines = simple_article(number);
    lines.insert(lines.begin(), "Message-ID: <" + std::to_string(number) + "@x.invalid>");
    return article_reply(number, lines);
  };
  write_file(options.newsrc_path, "alt.test: 1-100\n");
  start(serve("211 2 101 102 alt.test\r\n", {with_id(101), with_id(102)}));
  EXPECT_EQ(run(), JobOutcome::kDone);
  transcript();
  write_file(options.newsrc_path, "alt.test: 1-100\n");
  options.verbose = 1;
  console_start(stdout, false, options.verbose);
  start(serve("211 2 101 102 alt.test\r\n", {with_id(101), with_id(102)}));
  EXPECT_EQ(run(), JobOutcome::kDone);
  console_start(stdout, false, 0);
  transcript();
  EXPECT_EQ(squish().size(), 2u);
  // Both articles are requested and read once more, but neither is imported; they count under
  // kAlreadyStored, and the area still holds two messages.
  EXPECT_EQ(tally.counts.imported, 0);
  EXPECT_EQ(tally.counts.skipped[static_cast<size_t>(SkipReason::kAlreadyStored)], 2);
  EXPECT_THAT(out, HasSubstr("Group alt.test: 0 articles imported, 2 skipped (2 already stored), "));
}

}  // namespace
