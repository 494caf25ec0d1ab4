#include "outbound/outbound.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "identity/testing/identity_test_support.h"
#include "msgapi/msg_format.h"
#include "nntp/testing/scripted_server.h"
#include "outbound/export_rule.h"
#include "outbound/testing/outbound_test_support.h"
#include "settings/activity_log.h"
#include "settings/job_settings.h"
#include "support/test_support.h"
#include "threads/thread_index.h"

namespace {

using namespace identity_testing;
using namespace outbound_testing;
using testing_support::TempDir;

const std::string kGreeting = "200 scripted news server ready (posting ok)\r\n";

// The job connection: greeted, then idle until its QUIT.
std::vector<ScriptStep> idle_job_connection() { return idle_session(kGreeting); }

// A posting connection that takes `articles` articles, then QUIT.
std::vector<ScriptStep> posting_connection(int articles) { return posting_session(kGreeting, articles); }

// A posting connection whose server waits `pause` before each 340.
std::vector<ScriptStep> slow_posting_connection(int articles, std::chrono::milliseconds pause) {
  return posting_session(kGreeting, articles, pause);
}

// A group's line as standard output shows it when it is not a terminal:
// the counts of messages taken for posting show only on a terminal.
std::string group_line(const std::string& group) {
  char line[128];
  std::snprintf(line, sizeof line, "%-60s      \n", group.c_str());
  return line;
}

// The articles of a posting transcript, LF-ended and dot-unstuffed.
std::vector<std::string> posted_articles(const std::string& transcript) {
  std::vector<std::string> articles;
  size_t at = 0;
  while ((at = transcript.find("POST\r\n", at)) != std::string::npos) {
    at += 6;
    size_t end = transcript.find("\r\n.\r\n", at - 2);
    if (end == std::string::npos) break;
    std::string article;
    size_t line_start = at;
    while (line_start < end + 2) {
      size_t line_end = transcript.find("\r\n", line_start);
      std::string line = transcript.substr(line_start, line_end - line_start);
      if (!line.empty() && line[0] == '.') line.erase(0, 1);
      article += line + "\n";
      line_start = line_end + 2;
    }
    articles.push_back(article);
    at = end + 5;
  }
  return articles;
}

std::string header_value(const std::string& article, const std::string& name) {
  std::string key = "\n" + name + ": ";
  size_t at = ("\n" + article).find(key);
  if (at == std::string::npos) return "(none)";
  size_t start = at + key.size() - 1;
  return article.substr(start, article.find('\n', start) - start);
}

std::string body_of(const std::string& article) { return article.substr(article.find("\n\n") + 2); }

struct OutboundTest : ::testing::Test {
  void SetUp() override {
    options.jobs = kJobOutbound;
    options.home = home.path;
    options.newsrc_path = home.file("newsrc");
    options.log_path = home.file("kelvo.log");
    options.program_name = "kelvo";
    gateway.gateway_address = kGatewayAddress;
    gateway.domain = "gate.example.org";
    // The dialogues scripted here are those of one posting connection;
    // PostingOverSeveralConnections has more.
    gateway.post_connections = 1;
  }
  void TearDown() override { log_close(); }

  std::string squish(const std::string& name) { return "$" + home.file(name); }
  std::string msg_dir(const std::string& name) { return home.file(name); }

  // kelvo.cfg: the scripted server, then group and area pairs.
  void configure(const std::vector<std::pair<std::string, std::string>>& groups) {
    config = {{"newsserver", scripted_sessions_address(server)}};
    for (const auto& [group, path] : groups) config.push_back({group, path});
  }

  std::string run_job() {
    ::testing::internal::CaptureStdout();
    outcome = outbound_run(JobSettings{options, gateway, config}, tally);
    std::fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    scripted_sessions_finish(server);
    return out;
  }

  // The job against `sessions`, afresh; what it wrote on standard error.
  std::string run_for_errors(ScriptedSessions& sessions) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    tally = JobTally{};
    outcome = outbound_run(JobSettings{options, gateway, config}, tally);
    std::string err = ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    scripted_sessions_finish(sessions);
    return err;
  }

  std::string connecting() { return "Connecting to " + scripted_sessions_address(server) + "...\n"; }

  TempDir home;
  ScriptedSessions server;
  JobOutcome outcome = JobOutcome::kUnfinished;
  RunOptions options;
  GatewaySettings gateway;
  ConfigList config;
  JobTally tally;
};

EditorMessage unsent(const std::string& from, const std::string& subject, const std::string& text) {
  return EditorMessage{MSGLOCAL, from, subject, text};
}

TEST_F(OutboundTest, ThreeUnsentMessagesGoOutOnOnePostingConnection) {
  std::string area = squish("test");
  store_messages(area, {unsent("John Q Public", "First", "one\r.dot line\r--- ed\r * Origin: x\r"),
                        unsent("Jane Doe", "Second", "two\r"),
                        EditorMessage{MSGLOCAL | MSGPRIVATE, "Al", "Third", "three\r---\r"}});
  std::vector<StoredMessage> before = read_area(area);
  testing_support::write_file(options.newsrc_path, "kelvo.test: 1-5\n");
  scripted_sessions_start(server, {idle_job_connection(), posting_connection(3)});
  configure({{"kelvo.test", area}});
  options.log_level = 1;
  log_open(options.log_path, options.program_name);

  std::string out = run_job();

  EXPECT_EQ(out, connecting() + group_line("kelvo.test") + connecting());
  EXPECT_EQ(server.transcripts[0], "QUIT\r\n") << "the job connection stays idle";
  std::vector<std::string> articles = posted_articles(server.transcripts[1]);
  ASSERT_EQ(articles.size(), 3u) << server.transcripts[1];
  EXPECT_EQ(server.accepted, 2u);

  std::string expected_wire;
  for (const std::string& article : articles) expected_wire += "POST\r\n" + article_wire_form(article);
  EXPECT_EQ(server.transcripts[1], expected_wire + "QUIT\r\n");
  EXPECT_NE(server.transcripts[1].find("\r\n..dot line\r\n"), std::string::npos);

  EXPECT_EQ(header_value(articles[0], "From"), "john.q.public@gate.example.org");
  EXPECT_EQ(header_value(articles[1], "Subject"), "Second");
  EXPECT_EQ(header_value(articles[2], "Organization"), "(none)");
  EXPECT_EQ(body_of(articles[0]), "one\n.dot line\n\n");
  EXPECT_EQ(body_of(articles[1]), "two\n\n\n") << "the stored zero byte ends one more line";
  EXPECT_EQ(body_of(articles[2]), "three\n\n");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(header_value(articles[i], "Message-ID"),
              derived_message_id(before[i], kDefaultFtnDomain));
  }
  EXPECT_EQ(outcome, JobOutcome::kDone);

  std::vector<StoredMessage> after = read_area(area);
  ASSERT_EQ(after.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(after[i].header.attr, before[i].header.attr | MSGSENT);
    XMSG expected = before[i].header;
    expected.attr |= MSGSENT;
    EXPECT_TRUE(same_header(after[i].header, expected)) << "message " << i + 1;
    EXPECT_EQ(after[i].text, before[i].text);
    EXPECT_EQ(after[i].ctrl, before[i].ctrl);
  }

  log_close();
  std::string log = testing_support::read_file(options.log_path);
  // Each entry: "MM/DD/YY HH:MM:SS", then the tag with its two blanks, the
  // separator, the group and the From address.
  std::vector<std::string> logged;
  const std::string middle = " To:   kelvo.test ";
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    std::string line = log.substr(at, end - at);
    at = end + 1;
    if (line.size() > 17 + middle.size() && line.compare(17, middle.size(), middle) == 0) {
      logged.push_back(line.substr(17 + middle.size()));
    }
  }
  EXPECT_EQ(logged, (std::vector<std::string>{"john.q.public@gate.example.org",
                                               "jane.doe@gate.example.org", "al@gate.example.org"}))
      << log;
}

// Replies name their precursors: a message imported from news by its
// RFC- kludges, a FidoNet message by the Message-ID it was posted under,
// posted in the same run or before.
TEST_F(OutboundTest, RepliesGetTheReferencesOfTheirPrecursorsInTheArea) {
  std::string area = squish("threaded");
  auto reply = [](const std::string& msgid, const std::string& to, const std::string& subject) {
    EditorMessage message = unsent("Al", subject, "text\r");
    message.control = editor_control(msgid) + "\x01REPLY: " + to;
    return message;
  };
  EditorMessage imported{MSGLOCAL | MSGSENT, "Bo", "From news", "text\r"};
  imported.control = editor_control("2:250/10 0000cafe") + "\x01RFC-Message-ID: <news@x.example>" +
                     "\x01RFC-References: <root@x.example>";
  std::string first = fresh_msgid(), second = fresh_msgid(), third = fresh_msgid();
  store_messages(area, {imported, reply(first, "2:250/10 0000cafe", "to news"),
                        reply(second, first, "to the reply"), reply(third, "1:2/3 4", "to nothing")});
  std::vector<StoredMessage> stored = read_area(area);
  testing_support::write_file(options.newsrc_path, "kelvo.test: 1-5\n");
  scripted_sessions_start(server, {idle_job_connection(), posting_connection(3)});
  configure({{"kelvo.test", area}});

  run_job();

  std::vector<std::string> articles = posted_articles(server.transcripts[1]);
  ASSERT_EQ(articles.size(), 3u) << server.transcripts[1];
  std::string first_id = derived_message_id(stored[1], kDefaultFtnDomain);
  EXPECT_EQ(header_value(articles[0], "References"), "<root@x.example> <news@x.example>");
  EXPECT_EQ(header_value(articles[1], "References"),
            "<root@x.example> <news@x.example> " + first_id);
  // A precursor the area does not hold is still named: its MSGID gives its
  // Message-ID.
  EXPECT_EQ(header_value(articles[2], "References"), "<MSGID_1=3A2=2F3_4@fidonet.org>");
  EXPECT_TRUE(testing_support::file_exists(home.file(thread_index_file_name(area))));
}

// The buffers serve every message in turn and are not cleared between
// them: what a long message leaves behind its shorter successor's control
// information and text (here a REPLY and lines of text) must not reach the
// successor's article.
TEST_F(OutboundTest, NothingOfOneMessageReachesTheArticleOfTheNext) {
  const std::vector<std::pair<std::string, std::string>> groups = {{"kelvo.test", squish("reused")},
                                                                   {"kelvo.other", msg_dir("reused")}};
  std::vector<StoredMessage> last_stored;
  for (const auto& [group, area] : groups) {
    EditorMessage precursor{MSGLOCAL | MSGSENT, "Bo", "From news", "text\r"};
    precursor.control = editor_control("2:250/10 0000cafe") + "\x01RFC-Message-ID: <news@x.example>";
    std::string long_text;
    while (long_text.size() < 5000) long_text += "a line of the long message\r";
    EditorMessage long_reply = unsent("Al", "long", long_text);
    long_reply.control = editor_control(fresh_msgid()) + "\x01X-FILLER: " + std::string(300, 'f') +
                         "\x01REPLY: 2:250/10 0000cafe";
    EditorMessage short_one = unsent("Al", "short", "short\r");
    short_one.control = editor_control(fresh_msgid());
    store_messages(area, {precursor, long_reply, short_one});
    last_stored.push_back(read_area(area).back());
  }
  testing_support::write_file(options.newsrc_path, "kelvo.test: \nkelvo.other: \n");
  // The job's posting connection serves both groups.
  scripted_sessions_start(server, {idle_job_connection(), posting_connection(4)});
  configure(groups);

  run_job();

  std::vector<std::string> posted = posted_articles(server.transcripts[1]);
  ASSERT_EQ(posted.size(), 4u) << server.transcripts[1];
  for (size_t g = 0; g < groups.size(); ++g) {
    SCOPED_TRACE(groups[g].second);
    std::vector<std::string> articles(posted.begin() + 2 * g, posted.begin() + 2 * g + 2);
    EXPECT_EQ(header_value(articles[0], "References"), "<news@x.example>");
    EXPECT_EQ(header_value(articles[1], "References"), "(none)");
    EXPECT_EQ(header_value(articles[1], "Message-ID"),
              derived_message_id(last_stored[g], kDefaultFtnDomain));
    EXPECT_EQ(body_of(articles[1]), "short\n\n\n");
  }
}

TEST_F(OutboundTest, SentEmptyAndImportedMessagesStayAsTheyAre) {
  std::string area = squish("skipped");
  store_messages(area, {EditorMessage{MSGSENT, "a", "sent already", "x\r"},
                        EditorMessage{MSGLOCAL | MSGSENT, "b", "imported", "y\r"},
                        EditorMessage{MSGLOCAL, "c", "no text", "", true},
                        unsent("d", "to go", "z\r")});
  std::vector<StoredMessage> before = read_area(area);
  ASSERT_EQ(before.size(), 4u);
  ASSERT_EQ(before[2].text.size(), 0u);
  testing_support::write_file(options.newsrc_path, "kelvo.test: \n");
  scripted_sessions_start(server, {idle_job_connection(), posting_connection(1)});
  configure({{"kelvo.test", area}});

  std::string out = run_job();

  EXPECT_EQ(out, connecting() + group_line("kelvo.test") + connecting());
  std::vector<std::string> articles = posted_articles(server.transcripts[1]);
  ASSERT_EQ(articles.size(), 1u);
  EXPECT_EQ(header_value(articles[0], "Subject"), "to go");
  std::vector<StoredMessage> after = read_area(area);
  ASSERT_EQ(after.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(same_header(after[i].header, before[i].header)) << "message " << i + 1;
  }
  EXPECT_EQ(after[3].header.attr, before[3].header.attr | MSGSENT);
}

// The control information of a message imported from news.
std::string imported_control(const std::string& message_id) {
  return "\x01MSGID: 2:250/10@01234567 89abcdef\x01PID: Kelvo 0.34\x01" "CHARSET: LATIN-1 2"
         "\x01RFC-Path: news!not-for-mail\x01RFC-Message-ID: " + message_id;
}

EditorMessage imported(uint32_t attr, const std::string& subject) {
  return EditorMessage{attr, "news poster", subject, "From: x@y\r\rnews\r",
                       false, imported_control("<" + subject + "@news.example>")};
}

// The subjects of the articles one outbound run of kelvo.test posts, its
// server taking up to `articles` of them.
std::vector<std::string> posted_subjects(OutboundTest& test, int articles) {
  ScriptedSessions sessions;
  scripted_sessions_start(sessions, {idle_job_connection(), posting_connection(articles)});
  test.config[0] = {"newsserver", scripted_sessions_address(sessions)};
  EXPECT_EQ(test.run_for_errors(sessions), "");
  std::vector<std::string> subjects;
  if (sessions.transcripts.size() > 1)
    for (const std::string& article : posted_articles(sessions.transcripts[1]))
      subjects.push_back(header_value(article, "Subject"));
  return subjects;
}

std::vector<uint32_t> attributes_of(const std::string& area) {
  std::vector<uint32_t> attributes;
  for (const StoredMessage& message : read_area(area)) attributes.push_back(message.header.attr);
  return attributes;
}

using Subjects = std::vector<std::string>;

// Whatever the rule, a message from news stays where it is, as it is: the
// tosser may still have to send it on.
TEST_F(OutboundTest, EachExportRuleTakesItsMessagesAndNoImport) {
  struct Case {
    ExportRule rule;
    Subjects posted;
  } cases[] = {
      {ExportRule::kUnsent, {"local", "tossed in"}},
      {ExportRule::kLocal, {"local"}},             // no mark yet: the unsent local ones
      {ExportRule::kNew, {"local", "tossed in"}},  // no mark yet: the unsent ones
  };
  for (const Case& c : cases) {
    TempDir areas;
    std::string area = "$" + areas.file("rule");
    store_messages(area, {imported(MSGLOCAL, "imported unsent"), unsent("a", "local", "1\r"),
                          EditorMessage{0, "b", "tossed in", "2\r"},
                          imported(MSGLOCAL | MSGSENT, "imported sent"),
                          imported(0, "imported, back from a link")});
    std::vector<uint32_t> before = attributes_of(area);
    gateway.export_rule = c.rule;
    testing_support::write_file(options.newsrc_path, "kelvo.test: \n");
    config = {{"newsserver", ""}, {"kelvo.test", area}};
    EXPECT_EQ(posted_subjects(*this, static_cast<int>(c.posted.size())), c.posted);
    std::vector<uint32_t> after = attributes_of(area);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i : {0, 3, 4}) EXPECT_EQ(after[i], before[i]) << "import " << i + 1;
    if (c.rule != ExportRule::kUnsent) {
      EXPECT_EQ(after, before) << "the attributes are the tosser's";
      continue;
    }
    EXPECT_EQ(after[1], before[1] | MSGSENT);
    EXPECT_EQ(after[2], before[2] | MSGSENT);
  }
}

// export new and local: a run posts what arrived since the run before
// (local only: what was written here), whatever the tosser made of its
// attributes, and leaves them; the mark in the home records how far it got.
TEST_F(OutboundTest, ExportNewAndLocalPostWhatArrivedSinceTheLastRun) {
  struct Case {
    ExportRule rule;
    Subjects second_run;
  } cases[] = {
      {ExportRule::kNew, {"tossed, marked sent", "tossed", "written here", "scanned out by the tosser"}},
      {ExportRule::kLocal, {"written here", "scanned out by the tosser"}},
  };
  for (const Case& c : cases) {
    gateway.export_rule = c.rule;
    TempDir areas;
    std::string area = areas.file("new");
    store_messages(area, {EditorMessage{MSGLOCAL | MSGSENT, "a", "sent before", "1\r"},
                          unsent("b", "waiting", "2\r")});
    testing_support::write_file(options.newsrc_path, "kelvo.test: \n");
    config = {{"newsserver", ""}, {"kelvo.test", area}};
    EXPECT_EQ(posted_subjects(*this, 1), Subjects{"waiting"});
    EXPECT_EQ(testing_support::read_file(export_mark_path(home.path, area)),
              std::to_string(read_area(area).back().uid) + " " + area + "\n");

    store_messages(area, {EditorMessage{MSGSENT, "c", "tossed, marked sent", "3\r"},
                          imported(MSGLOCAL, "imported"), EditorMessage{0, "d", "tossed", "4\r"},
                          unsent("e", "written here", "5\r"),
                          EditorMessage{MSGLOCAL | MSGSENT, "f", "scanned out by the tosser", "6\r"}});
    std::vector<uint32_t> before = attributes_of(area);
    EXPECT_EQ(posted_subjects(*this, static_cast<int>(c.second_run.size())), c.second_run);
    EXPECT_EQ(attributes_of(area), before) << "the attributes are the tosser's";
    EXPECT_EQ(testing_support::read_file(export_mark_path(home.path, area)),
              std::to_string(read_area(area).back().uid) + " " + area + "\n");

    EXPECT_EQ(posted_subjects(*this, 0), Subjects{}) << "nothing new";
    EXPECT_EQ(outcome, JobOutcome::kDone);
  }
}

// A message caught half-written (its header there, its text not yet) is
// neither posted nor passed: the mark waits before it, and once the text
// is there the next run posts it and what came after.
TEST_F(OutboundTest, ExportMarksWaitForAMessageWithoutText) {
  for (ExportRule rule : {ExportRule::kNew, ExportRule::kLocal}) {
    gateway.export_rule = rule;
    TempDir areas;
    std::string area = areas.file("half");
    testing_support::write_file(options.newsrc_path, "kelvo.test: \n");
    config = {{"newsserver", ""}, {"kelvo.test", area}};
    store_messages(area, {unsent("a", "one", "1\r"), unsent("b", "two", ""),
                          unsent("c", "three", "3\r")});
    // The header is there, the text not yet.
    std::string second = area + "/" + std::to_string(read_area(area)[1].uid) + ".msg";
    std::filesystem::resize_file(second, kMsgHeaderSize);
    EXPECT_EQ(posted_subjects(*this, 1), Subjects{"one"});
    EXPECT_EQ(testing_support::read_file(export_mark_path(home.path, area)),
              std::to_string(read_area(area)[0].uid) + " " + area + "\n");
    EXPECT_EQ(posted_subjects(*this, 0), Subjects{}) << "still without text";
    testing_support::write_file(second, testing_support::read_file(second) + std::string("2\r\0", 3));
    EXPECT_EQ(posted_subjects(*this, 2), (Subjects{"two", "three"}));
    EXPECT_EQ(testing_support::read_file(export_mark_path(home.path, area)),
              std::to_string(read_area(area)[2].uid) + " " + area + "\n");
  }
}

// A posting that stops keeps the mark before the message it stopped at,
// which the next run offers again.
TEST_F(OutboundTest, ExportNewKeepsTheMarkBeforeAMessageNotPosted) {
  gateway.export_rule = ExportRule::kNew;
  std::string area = squish("stopped");
  testing_support::write_file(options.newsrc_path, "kelvo.test: \n");
  config = {{"newsserver", ""}, {"kelvo.test", area}};
  testing_support::write_file(export_mark_path(home.path, area), "0 " + area + "\n");
  store_messages(area, {EditorMessage{MSGSENT, "a", "one", "1\r"},
                        EditorMessage{MSGSENT, "b", "two", "2\r"}});
  std::vector<ScriptStep> posting = posting_connection(1);
  posting.insert(posting.end() - 1, {send_step("440 posting not permitted now\r\n"), read_line_step()});
  ScriptedSessions sessions;
  scripted_sessions_start(sessions, {idle_job_connection(), posting});
  config[0] = {"newsserver", scripted_sessions_address(sessions)};
  run_for_errors(sessions);
  EXPECT_EQ(outcome, JobOutcome::kUnfinished);
  EXPECT_EQ(testing_support::read_file(export_mark_path(home.path, area)),
            std::to_string(read_area(area)[0].uid) + " " + area + "\n");
  EXPECT_EQ(posted_subjects(*this, 1), Subjects{"two"});
}

// A mark the area cannot hold (a *.MSG area renumbered, a mark file of
// something else) is said, and the run takes the unsent messages.
TEST_F(OutboundTest, ExportNewWithAMarkItCannotUseTakesTheUnsentMessages) {
  gateway.export_rule = ExportRule::kNew;
  std::string area = msg_dir("renumbered");
  store_messages(area, {EditorMessage{MSGSENT, "a", "sent", "1\r"}, unsent("b", "unsent", "2\r")});
  testing_support::write_file(options.newsrc_path, "kelvo.test: \n");
  const std::string marks[] = {"900 " + area + "\n", "2 elsewhere\n"};
  const std::string said[] = {
      "The export mark of kelvo.test (message 900) lies beyond the area's last message; the area "
      "is scanned for unsent messages this time.\n",
      export_mark_path(home.path, area) + " holds no mark of " + area +
          "; kelvo.test is scanned for unsent messages this time.\n"};
  for (size_t i = 0; i < 2; ++i) {
    testing_support::write_file(export_mark_path(home.path, area), marks[i]);
    ScriptedSessions sessions;
    scripted_sessions_start(sessions, {idle_job_connection(), posting_connection(1)});
    config = {{"newsserver", scripted_sessions_address(sessions)}, {"kelvo.test", area}};
    EXPECT_EQ(run_for_errors(sessions), said[i]);
    ASSERT_EQ(sessions.transcripts.size(), 2u);
    ASSERT_EQ(posted_articles(sessions.transcripts[1]).size(), 1u);
    EXPECT_EQ(header_value(posted_articles(sessions.transcripts[1])[0], "Subject"), "unsent");
    EXPECT_EQ(testing_support::read_file(export_mark_path(home.path, area)),
              std::to_string(read_area(area).back().uid) + " " + area + "\n");
  }
}

TEST_F(OutboundTest, GroupsWithoutAreaOrSubscriptionAreNotTouched) {
  testing_support::write_file(options.newsrc_path,
                              "kelvo.none: \nkelvo.off! \nKelvo.Caps: \nkelvo.empty: \n");
  std::string off_area = msg_dir("off");
  std::string caps_area = msg_dir("caps");
  std::string empty_area = squish("empty");
  scripted_sessions_start(server, {idle_job_connection()});
  configure({{"kelvo.off", off_area}, {"kelvo.caps", caps_area}, {"kelvo.empty", empty_area}});

  std::string out = run_job();

  EXPECT_EQ(out, connecting() + group_line("kelvo.empty"));
  EXPECT_EQ(server.accepted, 1u) << "nothing to post, no posting connection";
  EXPECT_EQ(server.transcripts[0], "QUIT\r\n");
  EXPECT_FALSE(testing_support::file_exists(off_area));
  EXPECT_FALSE(testing_support::file_exists(caps_area));
}

TEST_F(OutboundTest, NoJobConnectionOpensNoArea) {
  std::string area = msg_dir("never");
  testing_support::write_file(options.newsrc_path, "kelvo.test: \n");
  scripted_sessions_start(server, {{send_step("502 go away\r\n")}});
  configure({{"kelvo.test", area}});

  std::string out = run_job();

  EXPECT_EQ(out, connecting() + "This machine does not have permission to use the news server.\n");
  EXPECT_EQ(server.accepted, 1u);
  EXPECT_FALSE(testing_support::file_exists(area));
}

// The first group's posting connection is refused at the greeting, or the
// connection breaks during the POST transaction: its message stays unsent,
// the rest of its area waits for the next run, and the next group posts on
// a connection of its own.
TEST_F(OutboundTest, FailedPostingConnectionLeavesTheRestForTheNextRun) {
  struct Case {
    const char* name;
    std::vector<ScriptStep> first_posting;
    const char* reported;  // on standard error
  };
  const std::vector<Case> cases = {
      {"greeting refused", {send_step("502 no posting for you\r\n")}, ""},
      {"closed before the POST reply", {send_step(kGreeting), read_line_step(), close_step()}, ""},
      {"closed before the article's reply",
       {send_step(kGreeting), read_line_step(), send_step("340 go\r\n"), read_article_step(),
        close_step()},
       ""},
      {"closed in the middle of the reply",
       {send_step(kGreeting), read_line_step(), send_step("340 go\r\n"), read_article_step(),
        send_step("24"), close_step()},
       ""},
      {"silent after the go-ahead",
       {send_step(kGreeting), read_line_step(), send_step("340 go\r\n"), read_article_step()},
       " to accept the article sent with POST.\n"},
  };
  gateway.timeout_seconds = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir areas;
    std::string first_area = "$" + areas.file("first");
    std::string second_area = areas.file("second");
    store_messages(first_area, {unsent("a", "one", "1\r"), unsent("b", "two", "2\r")});
    store_messages(second_area, {unsent("c", "three", "3\r")});
    std::vector<StoredMessage> before = read_area(first_area);
    testing_support::write_file(options.newsrc_path, "kelvo.first: \nkelvo.second: \n");
    ScriptedSessions sessions;
    scripted_sessions_start(sessions,
                            {idle_job_connection(), c.first_posting, posting_connection(1)});
    config = {{"newsserver", scripted_sessions_address(sessions)},
              {"kelvo.first", first_area},
              {"kelvo.second", second_area}};

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    tally = JobTally{};
    outcome = outbound_run(JobSettings{options, gateway, config}, tally);
    std::fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    scripted_sessions_finish(sessions);
    EXPECT_NE(err.find(c.reported), std::string::npos) << err;

    EXPECT_EQ(sessions.accepted, 3u);
    // The posts of both groups wait together, after their lines.
    EXPECT_NE(out.find(group_line("kelvo.first") + group_line("kelvo.second") + "Connecting to"),
              std::string::npos)
        << out;
    EXPECT_EQ(tally.counts.posted, 1) << "the second message is not looked at";
    EXPECT_EQ(outcome, JobOutcome::kUnfinished);
    std::vector<StoredMessage> after = read_area(first_area);
    ASSERT_EQ(after.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_TRUE(same_header(after[i].header, before[i].header)) << "message " << i + 1;
      EXPECT_EQ(after[i].header.attr & MSGSENT, 0u);
    }
    std::vector<std::string> articles = posted_articles(sessions.transcripts[2]);
    ASSERT_EQ(articles.size(), 1u);
    EXPECT_EQ(header_value(articles[0], "Subject"), "three");
    EXPECT_EQ(read_area(second_area)[0].header.attr, MSGLOCAL | MSGSENT);
  }
}

// Only lines of the log that are entries of `tag`, each from the tag on.
std::vector<std::string> log_entries(const std::string& log, const std::string& tag) {
  std::vector<std::string> entries;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    std::string line = log.substr(at, end - at);
    at = end + 1;
    if (line.compare(18, tag.size(), tag) == 0) entries.push_back(line.substr(18));
  }
  return entries;
}

// A server that refuses the article itself will refuse it again on every
// run: the message is marked sent, the refusal named on standard error and
// in the log, and the connection serves on.
TEST_F(OutboundTest, RefusedArticlesAreMarkedSentAndNamed) {
  struct Case {
    const char* reply;
    std::string err;  // what nntp_post shows before the job's line
  };
  const Case cases[] = {
      {"441 Postings to \"kelvo.test\" are not allowed here",
       "Article not accepted by server; not posted.\n441 Postings to \"kelvo.test\" are not allowed here\n"},
      {"437 Bad header", "437 Bad header\n"},
      {"439 Rejected", "439 Rejected\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    TempDir areas;
    std::string area = "$" + areas.file("refused");
    store_messages(area, {unsent("a", "one", "1\r"), unsent("b", "two", "2\r"),
                          unsent("c", "three", "3\r")});
    testing_support::write_file(options.newsrc_path, "kelvo.test: \n");
    ScriptedSessions sessions;
    scripted_sessions_start(sessions, {idle_job_connection(),
                                       {send_step(kGreeting), read_line_step(), send_step("340 go\r\n"),
                                        read_article_step(), send_step("240 ok\r\n"), read_line_step(),
                                        send_step("340 go\r\n"), read_article_step(),
                                        send_step(std::string(c.reply) + "\r\n"), read_line_step(),
                                        send_step("340 go\r\n"), read_article_step(),
                                        send_step("240 ok\r\n"), read_line_step()}});
    config = {{"newsserver", scripted_sessions_address(sessions)}, {"kelvo.test", area}};
    options.log_level = 1;
    log_open(options.log_path, options.program_name);

    std::string err = run_for_errors(sessions);
    log_close();

    EXPECT_EQ(outcome, JobOutcome::kDone);
    EXPECT_EQ(tally.counts.posted, 2);
    EXPECT_EQ(tally.counts.refused, 1);
    EXPECT_EQ(err, c.err + "Refused: kelvo.test message 2 \"two\": marked sent, not offered again.\n");
    EXPECT_EQ(sessions.accepted, 2u);
    EXPECT_EQ(posted_articles(sessions.transcripts[1]).size(), 3u);
    for (const StoredMessage& message : read_area(area))
      EXPECT_EQ(message.header.attr & (MSGLOCAL | MSGSENT), MSGLOCAL | MSGSENT) << "message " << message.number;
    std::string log = testing_support::read_file(options.log_path);
    EXPECT_EQ(log_entries(log, "Refused:"),
              std::vector<std::string>{"Refused: kelvo.test message 2 \"two\": " + std::string(c.reply)})
        << log;
    EXPECT_EQ(log_entries(log, "To:"),
              (std::vector<std::string>{"To:   kelvo.test a@gate.example.org",
                                        "To:   kelvo.test c@gate.example.org"}))
        << log;
    std::remove(options.log_path.c_str());
  }
}

// The From address is the gateway's making: a server that refuses it has
// not refused the message, which stays unsent and is named; posting the
// group stops there.
TEST_F(OutboundTest, ARefusedFromAddressLeavesTheMessageUnsent) {
  for (const char* reply : {"441 Bad \"From\" header field", "441 From: address not in Internet syntax"}) {
    SCOPED_TRACE(reply);
    TempDir areas;
    std::string area = "$" + areas.file("from");
    store_messages(area, {unsent("a", "one", "1\r"), unsent("b", "two", "2\r")});
    testing_support::write_file(options.newsrc_path, "kelvo.test: \n");
    ScriptedSessions sessions;
    scripted_sessions_start(sessions, {idle_job_connection(),
                                       {send_step(kGreeting), read_line_step(), send_step("340 go\r\n"),
                                        read_article_step(), send_step(std::string(reply) + "\r\n"),
                                        read_line_step()}});
    config = {{"newsserver", scripted_sessions_address(sessions)}, {"kelvo.test", area}};
    std::string err = run_for_errors(sessions);
    EXPECT_NE(outcome, JobOutcome::kDone);
    EXPECT_EQ(tally.counts.posted, 0);
    EXPECT_NE(err.find("kelvo.test: the server refused the From address a@gate.example.org of "
                       "message 1 \"one\" (" + std::string(reply) +
                       "); posting stops there, and the message stays unsent.\n"),
              std::string::npos)
        << err;
    for (const StoredMessage& message : read_area(area))
      EXPECT_EQ(message.header.attr & MSGSENT, 0u) << "message " << message.number;
  }
}

// A server that already has the article (an earlier run posted it and
// died before marking it sent) settles it as posted.
TEST_F(OutboundTest, AnArticleTheServerHasAlreadyCountsAsPosted) {
  for (const char* reply : {"441 435 Duplicate", "435 Duplicate"}) {
    SCOPED_TRACE(reply);
    TempDir areas;
    std::string area = areas.file("dupes");
    store_messages(area, {unsent("a", "one", "1\r"), unsent("b", "two", "2\r")});
    testing_support::write_file(options.newsrc_path, "kelvo.test: \n");
    ScriptedSessions sessions;
    scripted_sessions_start(sessions, {idle_job_connection(),
                                       {send_step(kGreeting), read_line_step(), send_step("340 go\r\n"),
                                        read_article_step(), send_step(std::string(reply) + "\r\n"),
                                        // What it holds under that Message-ID: an
                                        // article expired since, remembered only.
                                        read_line_step(), send_step("430 No such article\r\n"),
                                        read_line_step(), send_step("340 go\r\n"),
                                        read_article_step(), send_step("240 ok\r\n"), read_line_step()}});
    config = {{"newsserver", scripted_sessions_address(sessions)}, {"kelvo.test", area}};
    options.log_level = 1;
    log_open(options.log_path, options.program_name);

    std::string err = run_for_errors(sessions);
    log_close();

    EXPECT_EQ(outcome, JobOutcome::kDone);
    EXPECT_EQ(err, "") << "nothing went wrong";
    for (const StoredMessage& message : read_area(area))
      EXPECT_EQ(message.header.attr & (MSGLOCAL | MSGSENT), MSGLOCAL | MSGSENT) << "message " << message.number;
    std::string log = testing_support::read_file(options.log_path);
    EXPECT_EQ(log_entries(log, "To:"),
              (std::vector<std::string>{
                  "To:   kelvo.test a@gate.example.org (already there: " + std::string(reply) + ")",
                  "To:   kelvo.test b@gate.example.org"}))
        << log;
    std::remove(options.log_path.c_str());
  }
}

// A refusal that is not about the article (the server cannot or will not
// take articles now), before the article or after it: the message stays
// unsent, the group's posting ends like a lost connection, the job could
// not finish, and the next group tries on a connection of its own.
TEST_F(OutboundTest, RefusalsNotAboutTheArticleLeaveItUnsent) {
  struct Case {
    const char* reply;
    bool after_article;
    std::string err;  // what nntp_post shows
  };
  const Case cases[] = {
      {"400 Service going down", false, "400 Service going down\n"},
      {"403 Internal fault", false, "403 Internal fault\n"},
      {"440 Posting not permitted", false,
       "You cannot post to this server.\n440 Posting not permitted\n"},
      {"480 Authentication required", false,
       "The news server asks for a login, and kelvo.cfg names no authfile.\n"
       "480 Authentication required\n"},
      {"500 What?", false, "500 What?\n"},
      {"502 Permission denied", false, "502 Permission denied\n"},
      {"240 no go-ahead", false, "240 no go-ahead\n"},
      {"400 Service going down", true, "400 Service going down\n"},
      {"436 Try again later", true, "436 Try again later\n"},
      {"480 Authentication required", true, "480 Authentication required\n"},
      {"503 Program fault", true, "503 Program fault\n"},
      {"340 again", true, "340 again\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reply) + (c.after_article ? " after the article" : " at POST"));
    TempDir areas;
    std::string first_area = "$" + areas.file("first");
    std::string second_area = areas.file("second");
    store_messages(first_area, {unsent("a", "one", "1\r"), unsent("b", "two", "2\r")});
    store_messages(second_area, {unsent("c", "three", "3\r")});
    std::vector<StoredMessage> before = read_area(first_area);
    testing_support::write_file(options.newsrc_path, "kelvo.first: \nkelvo.second: \n");
    std::vector<ScriptStep> refusing = {send_step(kGreeting), read_line_step()};
    if (c.after_article) {
      refusing.push_back(send_step("340 go\r\n"));
      refusing.push_back(read_article_step());
    }
    refusing.push_back(send_step(std::string(c.reply) + "\r\n"));
    refusing.push_back(read_line_step());
    ScriptedSessions sessions;
    scripted_sessions_start(sessions, {idle_job_connection(), refusing, posting_connection(1)});
    config = {{"newsserver", scripted_sessions_address(sessions)},
              {"kelvo.first", first_area},
              {"kelvo.second", second_area}};

    std::string err = run_for_errors(sessions);

    EXPECT_EQ(outcome, JobOutcome::kUnfinished);
    EXPECT_EQ(err, c.err + "kelvo.first: posting stopped at message 1 \"one\", which stays unsent "
                           "for the next run.\n");
    EXPECT_EQ(tally.counts.posted, 1) << "only the second group's message";
    const std::string& refused = sessions.transcripts[1];
    if (c.after_article) {
      EXPECT_TRUE(refused.starts_with("POST\r\n") && refused.ends_with("\r\n.\r\nQUIT\r\n"))
          << refused;
    } else {
      EXPECT_EQ(refused, "POST\r\nQUIT\r\n") << "nothing of the article before a go-ahead";
    }
    std::vector<StoredMessage> after = read_area(first_area);
    ASSERT_EQ(after.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
      EXPECT_TRUE(same_header(after[i].header, before[i].header)) << "message " << i + 1;
    EXPECT_EQ(posted_articles(sessions.transcripts[2]).size(), 1u);
    EXPECT_EQ(read_area(second_area)[0].header.attr, MSGLOCAL | MSGSENT);
  }
}

TEST_F(OutboundTest, TwoGroupsOfOneAreaPostItsMessagesOnceWithDistinctMessageIds) {
  std::string area = squish("shared");
  std::string other = msg_dir("other");
  store_messages(area, {unsent("a", "shared one", "1\r")});
  store_messages(other, {unsent("b", "other one", "2\r")});
  testing_support::write_file(options.newsrc_path, "kelvo.a: \nkelvo.b: \nkelvo.c: \n");
  scripted_sessions_start(server, {idle_job_connection(), posting_connection(2)});
  configure({{"kelvo.a", area}, {"kelvo.b", area}, {"kelvo.c", other}});

  std::string out = run_job();

  EXPECT_EQ(out, connecting() + group_line("kelvo.a") + connecting() + group_line("kelvo.b") +
                     group_line("kelvo.c"));
  EXPECT_EQ(tally.groups, 3);
  EXPECT_EQ(tally.counts.posted, 2);
  std::vector<std::string> both = posted_articles(server.transcripts[1]);
  ASSERT_EQ(both.size(), 2u);
  std::vector<std::string> first = {both[0]};
  std::vector<std::string> second = {both[1]};
  EXPECT_EQ(header_value(first[0], "Newsgroups"), "kelvo.a");
  EXPECT_EQ(header_value(second[0], "Newsgroups"), "kelvo.c");
  EXPECT_NE(header_value(first[0], "Message-ID"), header_value(second[0], "Message-ID"))
      << "both groups' first article, posted within one second";
}

struct FurtherConnectionCase {
  const char* name;
  std::vector<ScriptStep> third;  // the posting connection after the two that serve
};

// Three messages over postconnections 4, from a server that serves two
// posting connections: a further one closed before its greeting, or turned
// away by it, leaves the posting to the two, and every message is posted
// once and marked sent. The first connection is slow, so that the third
// message goes to the second.
TEST_F(OutboundTest, AServerThatServesTwoConnectionsGetsEveryMessageOnce) {
  const FurtherConnectionCase cases[] = {
      {"closed before its greeting", {}},
      {"greeted with 502", {send_step("502 too many connections\r\n")}},
      {"greeted with 400", {send_step("400 no more\r\n")}},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    tally = JobTally{};
    gateway.post_connections = 4;
    std::string area = squish("two" + std::to_string(++index));
    store_messages(area, {unsent("a", "First", "1\r"), unsent("b", "Second", "2\r"),
                          unsent("c", "Third", "3\r")});
    testing_support::write_file(options.newsrc_path, "kelvo.test: \n");
    ScriptedSessions sessions;
    std::vector<std::vector<ScriptStep>> scripts = {
        idle_job_connection(), slow_posting_connection(1, std::chrono::milliseconds(500)),
        posting_connection(2)};
    if (!c.third.empty()) scripts.push_back(c.third);
    scripted_sessions_start(sessions, scripts);
    config = {{"newsserver", scripted_sessions_address(sessions)}, {"kelvo.test", area}};
    std::string err = run_for_errors(sessions);
    EXPECT_EQ(outcome, JobOutcome::kDone) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(tally.counts.posted, 3);
    std::vector<std::string> first = posted_articles(sessions.transcripts[1]);
    std::vector<std::string> second = posted_articles(sessions.transcripts[2]);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(header_value(first[0], "Subject"), "First");
    EXPECT_EQ(header_value(second[0], "Subject"), "Second");
    EXPECT_EQ(header_value(second[1], "Subject"), "Third");
    for (const StoredMessage& message : read_area(area))
      EXPECT_EQ(message.header.attr & MSGSENT, MSGSENT) << message.header.subj;
    EXPECT_EQ(sessions.accepted, 4u) << "no connection tried after the refused one";
  }
}

// One of two posting connections fails in the middle of its post while the
// other's post is under way: the one whose 240 came is marked sent, the
// other and the one not offered stay unsent for the next run.
TEST_F(OutboundTest, AConnectionLostMidPostCostsOnlyTheMessagesWithout240) {
  gateway.post_connections = 2;
  std::string area = squish("lost");
  store_messages(area, {unsent("a", "First", "1\r"), unsent("b", "Second", "2\r"),
                        unsent("c", "Third", "3\r")});
  testing_support::write_file(options.newsrc_path, "kelvo.test: \n");
  ScriptedSessions sessions;
  scripted_sessions_start(
      sessions, {idle_job_connection(),
                 {send_step(kGreeting), read_line_step(), send_step("340 send article\r\n"),
                  read_article_step(), close_step()},
                 slow_posting_connection(1, std::chrono::milliseconds(300))});
  config = {{"newsserver", scripted_sessions_address(sessions)}, {"kelvo.test", area}};
  std::string err = run_for_errors(sessions);
  EXPECT_EQ(outcome, JobOutcome::kUnfinished);
  EXPECT_EQ(err, "kelvo.test: posting stopped at message 1 \"First\", which stays unsent for the "
                 "next run.\n");
  EXPECT_EQ(tally.counts.posted, 1);
  std::vector<StoredMessage> stored = read_area(area);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].header.attr & MSGSENT, 0u);
  EXPECT_EQ(stored[1].header.attr & MSGSENT, MSGSENT);
  EXPECT_EQ(stored[2].header.attr & MSGSENT, 0u);
}

// A small group's posts wait for those of the large group after it; the
// connection breaks in the large group's second posting. The small group
// and the large one's first posts are marked sent, the rest of the large
// one waits for the next run, and the group after it posts on a connection
// of its own.
TEST_F(OutboundTest, AConnectionLostInALaterPostingStopsOnlyItsGroup) {
  gateway.post_connections = 1;
  std::string small = msg_dir("small");
  std::string large = squish("large");
  std::string after = msg_dir("after");
  store_messages(small, {unsent("a", "one", "1\r"), unsent("a", "two", "2\r"), unsent("a", "three", "3\r")});
  std::vector<EditorMessage> many;
  for (int n = 1; n <= 60; ++n) many.push_back(unsent("b", "large " + std::to_string(n), "text\r"));
  store_messages(large, many);
  store_messages(after, {unsent("c", "after", "4\r")});
  testing_support::write_file(options.newsrc_path, "kelvo.small: \nkelvo.large: \nkelvo.after: \n");
  // 50 posts (3 and the first 47 of the large group); the next POST meets
  // a closed connection.
  std::vector<ScriptStep> breaking = posting_connection(50);
  breaking.push_back(close_step());
  ScriptedSessions sessions;
  scripted_sessions_start(sessions, {idle_job_connection(), breaking, posting_connection(1)});
  config = {{"newsserver", scripted_sessions_address(sessions)},
            {"kelvo.small", small},
            {"kelvo.large", large},
            {"kelvo.after", after}};

  std::string err = run_for_errors(sessions);

  EXPECT_EQ(outcome, JobOutcome::kUnfinished);
  EXPECT_EQ(err, "kelvo.large: posting stopped at message 48 \"large 48\", which stays unsent for "
                 "the next run.\n");
  EXPECT_EQ(tally.groups, 3);
  EXPECT_EQ(tally.counts.posted, 3 + 47 + 1);
  for (const StoredMessage& message : read_area(small)) EXPECT_EQ(message.header.attr & MSGSENT, MSGSENT);
  std::vector<StoredMessage> stored = read_area(large);
  ASSERT_EQ(stored.size(), 60u);
  for (size_t k = 0; k < stored.size(); ++k)
    EXPECT_EQ(stored[k].header.attr & MSGSENT, k < 47 ? MSGSENT : 0u) << "message " << k + 1;
  EXPECT_EQ(read_area(after)[0].header.attr & MSGSENT, MSGSENT);
  EXPECT_EQ(posted_articles(sessions.transcripts[1]).size(), 50u);
  EXPECT_EQ(posted_articles(sessions.transcripts[2]).size(), 1u);
}

TEST_F(OutboundTest, LargeMessageGoesOutWhole) {
  std::string area = squish("large");
  std::string text;
  std::string body;
  for (int i = 0; i < 300; ++i) {
    std::string line = "line " + std::to_string(i) + " of a long message, with some words in it";
    text += line + "\r";
    body += line + "\n";
  }
  ASSERT_GT(text.size(), 12000u);
  store_messages(area, {unsent("a", "small", "tiny\r---\r"), unsent("b", "large", text + "---\r"),
                        unsent("c", "small again", "tiny\r---\r")});
  testing_support::write_file(options.newsrc_path, "kelvo.test: \n");
  scripted_sessions_start(server, {idle_job_connection(), posting_connection(3)});
  configure({{"kelvo.test", area}});

  run_job();

  std::vector<std::string> articles = posted_articles(server.transcripts[1]);
  ASSERT_EQ(articles.size(), 3u);
  EXPECT_EQ(body_of(articles[1]), body + "\n");
  EXPECT_EQ(body_of(articles[2]), "tiny\n\n");
}

// Each group's area has a set (the third field of its line, else the
// charset key); a message's CHRS or CHARSET kludge, when iconv knows its
// set, overrides it. A set iconv does not know is reported and read as
// LATIN-1.
TEST_F(OutboundTest, EachMessageIsReadInItsKludgesSetElseItsGroups) {
  struct SetCase {
    const char* name;
    std::string control;  // as an editor writes it
    std::string text;
    std::string body;     // the stored zero byte ends one more line
  };
  const SetCase cp866_area[] = {
      {"no kludge: the group's CP866", "\x01MSGID: 2:250/10.1 1", "\x8f\xe0\xa8\xa2\xa5\xe2\r",
       "\u041f\u0440\u0438\u0432\u0435\u0442\n\n\n"},
      {"CHRS names LATIN-1", "\x01MSGID: 2:250/10.1 2\x01" "CHRS: LATIN-1 2", "caf\xe9\r", "caf\u00e9\n\n\n"},
      {"CHARSET names UTF-8", "\x01" "CHARSET: UTF-8", "caf\xc3\xa9\r", "caf\u00e9\n\n\n"},
      {"a CHRS set iconv does not know: the group's", "\x01" "CHRS: NOSUCHSET 2", "\x8d\r", "\u041d\n\n\n"},
  };
  std::string cp866 = squish("cp866");
  std::vector<EditorMessage> messages;
  for (const SetCase& c : cp866_area) {
    EditorMessage message = unsent("a", c.name, c.text);
    message.control = c.control;
    messages.push_back(message);
  }
  store_messages(cp866, messages);
  std::string cp437 = msg_dir("cp437");
  EditorMessage in_cp437 = unsent("b", "global set", "\x81" "ber\r");
  in_cp437.control = "";
  store_messages(cp437, {in_cp437});
  std::string unknown = squish("unknown");
  EditorMessage in_unknown = unsent("c", "unknown set", "caf\xe9\r");
  in_unknown.control = "";
  store_messages(unknown, {in_unknown});
  testing_support::write_file(options.newsrc_path, "kelvo.cp866: \nkelvo.cp437: \nkelvo.unknown: \n");
  scripted_sessions_start(server, {idle_job_connection(), posting_connection(6)});
  config = {{"newsserver", scripted_sessions_address(server)},
            {"kelvo.cp866", cp866, "CP866"},
            {"charset", "CP437"},
            {"kelvo.cp437", cp437},
            {"kelvo.unknown", unknown, "CP886"}};

  ::testing::internal::CaptureStderr();
  run_job();
  std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(err, "Unknown charset CP886 for kelvo.unknown; its messages are read and written as LATIN-1\n");
  std::vector<std::string> posted = posted_articles(server.transcripts[1]);
  ASSERT_EQ(posted.size(), std::size(cp866_area) + 2);
  std::vector<std::string> articles(posted.begin(), posted.begin() + std::size(cp866_area));
  for (size_t i = 0; i < articles.size(); ++i) {
    EXPECT_EQ(body_of(articles[i]), cp866_area[i].body) << cp866_area[i].name;
    EXPECT_EQ(header_value(articles[i], "Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(header_value(articles[i], "Content-Transfer-Encoding"), "8bit");
  }
  EXPECT_EQ(body_of(posted[std::size(cp866_area)]), "\u00fc" "ber\n\n\n");
  EXPECT_EQ(body_of(posted.back()), "caf\u00e9\n\n\n");
}

}  // namespace
