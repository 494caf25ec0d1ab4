// Kelvo as one program among several on a FidoNet node: the tossers and
// readers that work on the same areas never fail because of it, and an
// area that another program holds, or that cannot be written, costs only
// its own group.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "msgbase/area.h"
#include "msgbase/kludge.h"
#include "msgbase/testing/foreign_writer.h"
#include "msgbase/testing/opened_area.h"
#include "nntp/testing/scripted_server.h"
#include "support/test_support.h"

namespace {

using namespace std::chrono_literals;
using msgbase_testing::ForeignWriter;
using msgbase_testing::opened_area;
using testing::HasSubstr;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::write_file;

constexpr const char* kGreeting = "200 news.example ready (posting ok)\r\n";

std::string article_reply(int number, const std::string& group) {
  std::string n = std::to_string(number);
  return "220 " + n + " <" + n + "." + group + "@x.invalid>\r\n"
         "Path: relay!not-for-mail\r\nFrom: poster@x.invalid\r\nNewsgroups: " + group + "\r\n"
         "Subject: article " + n + "\r\nMessage-ID: <" + n + "." + group + "@x.invalid>\r\n"
         "Date: Mon, 21 Dec 1998 10:11:12 GMT\r\n\r\nBody of " + n + "\r\n.\r\n";
}

// The inbound connection of a run: each group's GROUP answered with the
// articles given, each article after `pause` (the server looking it up).
struct GroupArticles {
  std::string group;
  int first = 0;
  int last = -1;
  int asked_from = 0;  // the first asked for, when not `first`
};

// The inbound dialogue: GROUP for every group first, then every group with
// articles to fetch selected again (but for the one the last GROUP left
// selected), with its ARTICLEs.
std::vector<ScriptStep> inbound_connection(const std::vector<GroupArticles>& groups,
                                           std::chrono::milliseconds pause = 0ms) {
  std::vector<ScriptStep> script{send_step(kGreeting)};
  auto group_reply = [](const GroupArticles& g) {
    int count = g.last >= g.first ? g.last - g.first + 1 : 0;
    return send_step("211 " + std::to_string(count) + " " + std::to_string(g.first) + " " +
                     std::to_string(std::max(g.last, g.first - 1)) + " " + g.group + "\r\n");
  };
  for (const GroupArticles& g : groups) {
    script.push_back(read_line_step());
    script.push_back(group_reply(g));
  }
  bool first_fetched = true;
  for (size_t k = 0; k < groups.size(); ++k) {
    const GroupArticles& g = groups[k];
    if (std::max(g.first, g.asked_from) > g.last) continue;
    if (!first_fetched || k + 1 != groups.size()) {
      script.push_back(read_line_step());
      script.push_back(group_reply(g));
    }
    first_fetched = false;
    for (int n = std::max(g.first, g.asked_from); n <= g.last; ++n) {
      script.push_back(read_line_step());
      if (pause > 0ms) script.push_back(pause_step(pause));
      script.push_back(send_step(article_reply(n, g.group)));
    }
  }
  script.push_back(read_line_step());  // QUIT
  return script;
}

std::vector<ScriptStep> idle_connection() { return idle_session(kGreeting); }

std::vector<ScriptStep> posting_connection(int articles, std::chrono::milliseconds pause = 0ms) {
  return posting_session(kGreeting, articles, pause);
}

// What a message of the area says for these tests.
struct Seen {
  std::string subject;
  uint32_t attr = 0;
  std::string message_id;  // of an import; "" for any other message
};

std::vector<Seen> area_messages(const std::string& path) {
  std::vector<Seen> seen;
  Area area = opened_area(path);
  for (uint32_t n = area_next_number(area, 0); n != 0; n = area_next_number(area, n)) {
    std::optional<AreaMessage> message = area_read(area, n, MessageParts::kHeaderAndControl);
    if (!message) {
      ADD_FAILURE() << path << ": message " << n << " does not read";
      continue;
    }
    std::string id = kludge_join(message->control, "RFC-Message-ID").value_or("");
    seen.push_back({message->header.subj, message->header.attr, id});
  }
  area_close(area);
  return seen;
}

// The imports of the area, by Message-ID, with how often each is there.
std::map<std::string, int> imports(const std::string& path) {
  std::map<std::string, int> counted;
  for (const Seen& message : area_messages(path))
    if (!message.message_id.empty()) ++counted[message.message_id];
  return counted;
}

std::map<std::string, int> once_each(const std::string& group, int first, int last) {
  std::map<std::string, int> expected;
  for (int n = first; n <= last; ++n) expected["<" + std::to_string(n) + "." + group + "@x.invalid>"] = 1;
  return expected;
}

// Local messages waiting to be posted, as an editor leaves them.
void store_unsent(const std::string& path, const std::vector<std::string>& subjects) {
  Area area = opened_area(path);
  std::vector<NewMessage> messages;
  for (const std::string& subject : subjects) {
    NewMessage& message = messages.emplace_back();
    message.attr = MSGLOCAL;
    message.origin = "2:250/10";
    message.from = "Sysop";
    message.to = "All";
    message.subject = subject;
    message.text = "To be posted\r";
  }
  size_t stored = 0;
  EXPECT_TRUE(area_append(area, messages, &stored).ok());
  area_close(area);
}

struct NeighbourTest : testing::Test {
  TempDir work;
  TempDir home;
  ScriptedSessions server;

  // kelvo.cfg for `sessions`; newsrc with the first 100 articles of
  // every group read, unless kept from a run before.
  void configure(const ScriptedSessions& sessions,
                 const std::vector<std::pair<std::string, std::string>>& areas,
                 const std::string& extra = "", bool keep_newsrc = false) {
    std::string config = "from 2:250/10\ndomain gate.example\nnewsserver " +
                         scripted_sessions_address(sessions) + "\n" + extra;
    std::string newsrc;
    for (const auto& [group, area] : areas) {
      config += group + " " + area + "\n";
      newsrc += group + ": 1-100\n";
    }
    write_file(work.file("kelvo.cfg"), config);
    if (!keep_newsrc) write_file(home.file("newsrc"), newsrc);
  }

  testing_support::ProgramResult kelvo() {
    return run_program({KELVO_BINARY, "-i", "-o"}, work.path, {{"MAILGATE", home.path}});
  }
};

// A server that takes 3 s for each article and 4 s for each POST, and a
// tosser appending to the same base every second for the whole run, that
// gives up on any append whose lock stays held for five seconds: Kelvo
// holds the lock only for its own appends and sent bits, never while it
// waits for the server, so the tosser never gives up.
TEST_F(NeighbourTest, ATosserBesideASlowServerNeverFindsTheAreaHeld) {
  std::string area = "$" + home.file("linux");
  store_unsent(area, {"first to post", "second to post"});
  scripted_sessions_start(server, {inbound_connection({{"alt.linux", 101, 103}}, 3s),
                                   idle_connection(), posting_connection(2, 4s)});
  configure(server, {{"alt.linux", area}});
  ForeignWriter tosser(area);

  auto result = kelvo();
  ForeignWriter::Tally tally = tosser.stop();

  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(tally.refused, 0) << "appends the tosser gave up, of " << tally.appended + tally.refused;
  EXPECT_GE(tally.appended, 12);
  EXPECT_EQ(imports(area), once_each("alt.linux", 101, 103));
  int posted = 0, echomail = 0;
  for (const Seen& message : area_messages(area)) {
    if (message.subject.ends_with("to post")) posted += (message.attr & MSGSENT) != 0;
    echomail += message.subject.starts_with("echomail ");
  }
  EXPECT_EQ(posted, 2) << "both marked sent";
  EXPECT_EQ(echomail, tally.appended);
}

// Another program holds one group's area for the whole run: the other
// groups are imported and posted, the held one waits for the next run,
// which stores its articles once.
TEST_F(NeighbourTest, AnAreaHeldForTheWholeRunCostsOnlyItsGroup) {
  std::string held = "$" + home.file("held");
  std::string free = home.file("free");
  store_unsent(held, {"held to post"});
  store_unsent(free, {"free to post"});
  const std::vector<std::pair<std::string, std::string>> areas = {{"alt.held", held},
                                                                   {"alt.free", free}};
  scripted_sessions_start(server,
                          {inbound_connection({{"alt.held", 101, 104}, {"alt.free", 101, 102}}),
                           idle_connection(), posting_connection(1)});
  configure(server, areas, "lockwait 1\n");
  pid_t holder = testing_support::hold_lock_in_child(home.file("held.sqd"), 60000);
  ASSERT_GT(holder, 0);
  auto first = kelvo();
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  scripted_sessions_finish(server);

  EXPECT_EQ(first.exit_status, 75) << first.err;
  EXPECT_THAT(first.err, HasSubstr("Resource in use by other process\nGroup alt.held, area " + held));
  EXPECT_EQ(imports(held), (std::map<std::string, int>{}));
  EXPECT_EQ(imports(free), once_each("alt.free", 101, 102));
  EXPECT_EQ(read_file(home.file("newsrc")), "alt.held: 1-100\nalt.free: 1-102\n");

  ScriptedSessions again;
  scripted_sessions_start(
      again, {inbound_connection({{"alt.held", 101, 104}, {"alt.free", 101, 102, 103}}),
              idle_connection(), posting_connection(1)});
  configure(again, areas, "lockwait 1\n", true);
  auto second = kelvo();
  EXPECT_EQ(second.exit_status, 0) << second.err;
  EXPECT_EQ(imports(held), once_each("alt.held", 101, 104));
  EXPECT_EQ(imports(free), once_each("alt.free", 101, 102));
  for (const std::string& area : {held, free})
    for (const Seen& message : area_messages(area))
      if (message.subject.ends_with("to post")) {
        EXPECT_NE(message.attr & MSGSENT, 0u) << area;
      }
  EXPECT_EQ(read_file(home.file("newsrc")), "alt.held: 1-104\nalt.free: 1-102\n");
}

// A tool renumbers the area while Kelvo posts (here it moves the first
// message of a *.MSG echo area, 2.msg, to number 4): the sent bit goes onto no other message, the
// moved one is left unsent and reported, and the next run finds it on the
// server and marks it then.
TEST_F(NeighbourTest, AMessageMovedWhileItIsPostedIsLeftAsItIs) {
  std::string area = home.file("moved");
  store_unsent(area, {"first to post", "second to post"});
  auto renumber = [&] {
    EXPECT_EQ(std::rename((area + "/2.msg").c_str(), (area + "/4.msg").c_str()), 0);
  };
  // The first POST arrives once the batch is read and the area unlocked.
  std::vector<ScriptStep> posting = posting_connection(2);
  posting.insert(posting.begin() + 2, call_step(renumber));
  scripted_sessions_start(server, {idle_connection(), posting});
  configure(server, {{"alt.moved", area}});

  auto first = run_program({KELVO_BINARY, "-o"}, work.path, {{"MAILGATE", home.path}});
  scripted_sessions_finish(server);
  EXPECT_EQ(first.exit_status, 0) << first.err;
  EXPECT_THAT(first.err, HasSubstr("alt.moved: message 2 \"first to post\" was posted, but another "
                                   "program changed the area before it could be marked sent"));
  std::map<std::string, uint32_t> sent;
  for (const Seen& message : area_messages(area)) sent[message.subject] = message.attr & MSGSENT;
  EXPECT_EQ(sent, (std::map<std::string, uint32_t>{{"first to post", 0}, {"second to post", MSGSENT}}));

  ScriptedSessions again;
  scripted_sessions_start(again, {idle_connection(),
                                  {send_step(kGreeting), read_line_step(), send_step("340 go on\r\n"),
                                   read_article_step(), send_step("441 435 Duplicate\r\n"),
                                   read_line_step(), send_step("430 No such article\r\n"),
                                   read_line_step()}});
  configure(again, {{"alt.moved", area}}, "", true);
  auto second = run_program({KELVO_BINARY, "-o"}, work.path, {{"MAILGATE", home.path}});
  EXPECT_EQ(second.exit_status, 0) << second.err;
  for (const Seen& message : area_messages(area)) EXPECT_EQ(message.attr & MSGSENT, MSGSENT) << message.subject;
}

}  // namespace
