// The sysop's rules end to end against the tests' INN instance: kelvo -i
// keeps out the articles that maxcrosspost, the kill file and the binaries
// rule stop, kelvo -o holds back the messages FTN- rules and exportage
// name, each told in the log and counted in the summary; and kelvo -n
// leaves every file as it was, posts nothing, and tells the decisions the
// real run that follows takes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "msgapi/ftsc_date.h"
#include "msgapi/msgapi.h"
#include "settings/run_options.h"
#include "identity/testing/identity_test_support.h"
#include "support/binary_text.h"
#include "support/inn_server.h"
#include "support/test_support.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing_support::binary_bytes;
using testing_support::inn_article;
using testing_support::inn_new_group;
using testing_support::inn_post;
using testing_support::inn_server_port;
using testing_support::lines_of;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::uuencoded_file;
using testing_support::write_file;
using testing_support::yenc_file;

constexpr const char* kDomain = "rules.kelvo.example";

// Lines 1 to 7 of the kill file every test uses; the line numbers are what
// the Skip entries name.
const char kKillFile[] =
    "From: *[@.]spam.example*\n"    // 1
    "Subject: *MAKE MONEY*\n"       // 2
    "# only for the other group\n"  // 3
    "[kelvo.rules.elsewhere.*]\n"   // 4
    "Subject: *ordinary*\n"         // 5
    "[*]\n"                         // 6
    "FTN-From: *Robot*\n";          // 7

const std::string kUuencoded = uuencoded_file("notes.zip", binary_bytes(900));
const std::string kYenc = yenc_file("photo.jpg", binary_bytes(2000));

size_t line_count(const std::string& text) { return lines_of(text).size(); }

// Every file under `root` and its bytes.
std::map<std::string, std::string> files_under(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file()) files[entry.path().string()] = read_file(entry.path().string());
  return files;
}

// The log's entries of one kind ("Skip:"), without their dates.
std::vector<std::string> log_entries(const std::string& log, const std::string& kind) {
  std::vector<std::string> entries;
  for (const std::string& line : lines_of(log)) {
    size_t at = line.find(" " + kind + " ");
    if (at != std::string::npos) entries.push_back(line.substr(at + 1));
  }
  return entries;
}

// The lines of standard output that begin with `prefix`.
std::vector<std::string> lines_starting(const std::string& out, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : lines_of(out))
    if (line.starts_with(prefix)) found.push_back(line);
  return found;
}

// The summary line with its times taken out: a dry run and the real run
// after it count the same, in different times.
std::string summary_without_times(const std::string& out) {
  std::vector<std::string> summary = lines_starting(out, "Summary:");
  if (summary.size() != 1) return "no single summary in: " + out;
  // Each job's part ends ", 0.4 s", before a ";" or at the line's end.
  std::string text = summary[0] + ";";
  for (size_t seconds; (seconds = text.find(" s;")) != std::string::npos;) {
    size_t figure = text.rfind(", ", seconds);
    text.erase(figure, seconds + 2 - figure);
  }
  return text;
}

class RulesInnTest : public testing::Test {
 protected:
  void SetUp() override { write_file(home.file("kill.rules"), kKillFile); }

  // kelvo.cfg with the three rules and the group's area; newsrc subscribes
  // the group with nothing read.
  void configure(const std::string& group, const std::string& area,
                 const std::string& more = "") {
    write_file(work.file("kelvo.cfg"),
               "from 2:250/10\ndomain " + std::string(kDomain) + "\nnewsserver 127.0.0.1:" +
                   std::to_string(inn_server_port()) +
                   "\nmaxcrosspost 5\nkillfile kill.rules\nexportage 30\n" + more +
                   testing_support::window_config_line() + group + " " + area + "\n");
    write_file(home.file("newsrc"), group + ": \n");
  }

  void post(const std::string& article) {
    auto reply = inn_post(article);
    ASSERT_EQ(reply.code, 240) << reply.line << "\n" << article;
  }

  // One article of each kind the rules judge, in this order (article
  // numbers 1 to 8 of a new group).
  void post_judged_articles(const std::string& group) {
    std::string crossposted = group;
    for (int i = 0; i < 6; ++i) crossposted += "," + inn_new_group("kelvo.rules.cross");
    const std::string from = "From: poster@example.org\n";
    post(from + "Newsgroups: " + group + "\nSubject: ordinary news\n\nJust words.\n");
    post(from + "Newsgroups: " + crossposted + "\nSubject: to seven groups\n\nEverywhere.\n");
    post("From: Bot <bot@mail.SPAM.example>\nNewsgroups: " + group + "\nSubject: hi\n\nBuy.\n");
    post(from + "Newsgroups: " + group + "\nSubject: =?UTF-8?Q?make_money_now?=\n\nEncoded.\n");
    post(from + "Newsgroups: " + group + "\nSubject: You can\n\tmake money fast\n\nFolded.\n");
    post(from + "Newsgroups: " + group + "\nSubject: just a file\n\n" + kUuencoded);
    post(from + "Newsgroups: " + group + "\nSubject: words and a file\n\nSee the notes:\n\n" +
         kUuencoded + "\nRegards.\n");
    post(from + "Newsgroups: " + group + "\nSubject: a yEnc file\n\n" + kYenc);
  }

  testing_support::ProgramResult kelvo(const std::vector<std::string>& switches) {
    std::vector<std::string> argv{KELVO_BINARY};
    argv.insert(argv.end(), switches.begin(), switches.end());
    auto result = run_program(argv, work.path, {{"MAILGATE", home.path}});
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    return result;
  }

  std::string log() const { return read_file(home.file("kelvo.log")); }

  TempDir work;
  TempDir home;
};

const std::vector<std::string> kInboundSkips = {
    "Skip: ARTICLE 2 maxcrosspost 5: 7 groups",
    "Skip: ARTICLE 3 killfile line 1: From: *[@.]spam.example*",
    "Skip: ARTICLE 4 killfile line 2: Subject: *MAKE MONEY*",
    "Skip: ARTICLE 5 killfile line 2: Subject: *MAKE MONEY*",
    "Skip: ARTICLE 6 binary: 1 uuencoded file",
    "Skip: ARTICLE 8 binary: 1 yEnc file",
};

TEST_F(RulesInnTest, InboundStoresOnlyWhatNoRuleStops) {
  const std::string group = inn_new_group("kelvo.rules.in");
  const std::string area = "$" + home.file("in");
  configure(group, area);
  post_judged_articles(group);
  auto result = kelvo({"-i", "-l"});
  EXPECT_THAT(result.out, HasSubstr("Summary: inbound 1 group, 2 articles imported, 6 skipped "
                                    "(1 maxcrosspost, 3 killfile, 2 binaries)"));
  EXPECT_EQ(log_entries(log(), "Skip:"), kInboundSkips);
  // Every article is read, the stopped ones too.
  EXPECT_EQ(read_file(home.file("newsrc")), group + ": 1-8\n");
  std::vector<identity_testing::StoredMessage> stored = identity_testing::read_area(area);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_STREQ(stored[0].header.subj, "ordinary news");
  EXPECT_STREQ(stored[1].header.subj, "words and a file");
  EXPECT_THAT(stored[1].text, HasSubstr("See the notes:\r\r[Kelvo: left out a uuencoded file "
                                        "\"notes.zip\", " +
                                        std::to_string(line_count(kUuencoded)) + " lines]\r\rRegards.\r"));
  EXPECT_THAT(stored[1].text, Not(HasSubstr("begin 644")));
}

// The messages of an area as the outbound rules judge them: one to post,
// one an FTN- rule names, one older than exportage.
std::vector<identity_testing::EditorMessage> judged_messages() {
  using identity_testing::EditorMessage;
  const DateStamp old = stamp_from_fields(StampFields{2019, 4, 1, 12, 0, 0});
  return {
      EditorMessage{MSGLOCAL, "Sysop", "fresh words", "Posted.\r"},
      EditorMessage{MSGLOCAL, "Echo Robot", "robot words", "Held back.\r"},
      EditorMessage{MSGLOCAL, "Sysop", "old words", "From the past.\r", false, std::nullopt, old},
  };
}

int served(const identity_testing::StoredMessage& message) {
  return inn_article(identity_testing::derived_message_id(message, kDefaultFtnDomain)).code;
}

TEST_F(RulesInnTest, OutboundPostsOnlyWhatNoRuleHoldsBackAndLeavesTheRestAsTheyAre) {
  const std::string group = inn_new_group("kelvo.rules.out");
  const std::string area = "$" + home.file("out");
  configure(group, area);
  identity_testing::store_messages(area, judged_messages());
  auto result = kelvo({"-o", "-l"});
  EXPECT_THAT(result.out, HasSubstr("outbound 1 group, 1 message posted, 0 refused, 2 skipped "
                                    "(1 killfile, 1 exportage)"));
  EXPECT_EQ(log_entries(log(), "Skip:"),
            (std::vector<std::string>{
                "Skip: " + group + " message 2 \"robot words\": killfile line 7: FTN-From: *Robot*",
                "Skip: " + group + " message 3 \"old words\": exportage 30: written 2019-04-01"}));
  std::vector<identity_testing::StoredMessage> after = identity_testing::read_area(area);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].header.attr & MSGSENT, MSGSENT);
  EXPECT_EQ(served(after[0]), 220);
  for (size_t i : {1, 2}) {
    EXPECT_EQ(after[i].header.attr & MSGSENT, 0u) << "stays as it is: " << after[i].header.subj;
    EXPECT_EQ(served(after[i]), 430) << "not posted: " << after[i].header.subj;
  }
  // Still unsent, it is held back again, and counted again.
  EXPECT_THAT(kelvo({"-o"}).out, HasSubstr("0 messages posted, 0 refused, 2 skipped"));
}

// Under export new the mark passes a message held back by its age: the
// next run does not look at it again.
TEST_F(RulesInnTest, TheExportMarkPassesAMessageTooOldToPost) {
  const std::string group = inn_new_group("kelvo.rules.mark");
  const std::string area = "$" + home.file("mark");
  configure(group, area, "export new\n");
  identity_testing::store_messages(area, judged_messages());
  EXPECT_THAT(kelvo({"-o"}).out, HasSubstr("1 message posted, 0 refused, 2 skipped"));
  EXPECT_THAT(kelvo({"-o"}).out, HasSubstr("0 messages posted, 0 refused, 0.")) << "nothing left";
  std::vector<identity_testing::StoredMessage> after = identity_testing::read_area(area);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(served(after[2]), 430);
}

// A dry run of both jobs: every file of the home and the working
// directory (areas, newsrc, log, lock, thread indexes) byte for byte as it
// was, nothing posted; then the real run takes the decisions it told.
TEST_F(RulesInnTest, ADryRunChangesNothingAndTellsWhatTheRunThenDoes) {
  const std::string group = inn_new_group("kelvo.rules.dry");
  const std::string area = "$" + home.file("dry");
  configure(group, area);
  post_judged_articles(group);
  identity_testing::store_messages(area, judged_messages());
  write_file(home.file("kelvo.log"), "an earlier run's entry\n");
  std::map<std::string, std::string> home_before = files_under(home.path);
  std::map<std::string, std::string> work_before = files_under(work.path);

  auto dry = kelvo({"-n", "-i", "-o", "-v", "-l"});
  EXPECT_THAT(dry.out, HasSubstr("Dry run: nothing is written or posted."));
  EXPECT_EQ(files_under(home.path), home_before);
  EXPECT_EQ(files_under(work.path), work_before);
  std::vector<identity_testing::StoredMessage> messages = identity_testing::read_area(area);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(served(messages[0]), 430) << "a dry run posts nothing";

  std::vector<std::string> told_skips;
  for (const std::string& line : lines_starting(dry.out, "Would skip: " + group + " article ")) {
    std::string rest = line.substr(("Would skip: " + group + " article ").size());
    told_skips.push_back("Skip: ARTICLE " + rest.replace(rest.find(": "), 2, " "));
  }
  EXPECT_EQ(told_skips, kInboundSkips);
  EXPECT_EQ(lines_starting(dry.out, "Would store: "),
            (std::vector<std::string>{"Would store: " + group + " article 1 \"ordinary news\"",
                                      "Would store: " + group + " article 7 \"words and a file\""}));
  EXPECT_EQ(lines_starting(dry.out, "Would post: "),
            std::vector<std::string>{"Would post: " + group + " message 1 \"fresh words\""});

  auto real = kelvo({"-i", "-o", "-l"});
  EXPECT_EQ(summary_without_times(real.out), summary_without_times(dry.out));
  std::vector<std::string> logged = log_entries(log(), "Skip:");
  std::vector<std::string> told_message_skips;
  for (const std::string& line : lines_starting(dry.out, "Would skip: " + group + " message "))
    told_message_skips.push_back("Skip: " + line.substr(sizeof "Would skip: " - 1));
  std::vector<std::string> expected = kInboundSkips;
  expected.insert(expected.end(), told_message_skips.begin(), told_message_skips.end());
  EXPECT_EQ(logged, expected);
  std::vector<identity_testing::StoredMessage> after = identity_testing::read_area(area);
  ASSERT_EQ(after.size(), 5u) << "the two articles stored after the three messages";
  EXPECT_EQ(served(after[0]), 220);
}

// Two groups fed into one area: the real run stores an article cross-posted
// to both once, and the dry run, which stores nothing, says so too.
TEST_F(RulesInnTest, ADryRunKnowsWhatAnEarlierGroupWouldHaveStoredInTheSameArea) {
  const std::string first = inn_new_group("kelvo.rules.shared");
  const std::string second = inn_new_group("kelvo.rules.shared");
  const std::string area = "$" + home.file("shared");
  configure(first, area, second + " " + area + "\n");
  write_file(home.file("newsrc"), first + ": \n" + second + ": \n");
  post("From: poster@example.org\nNewsgroups: " + first + "," + second +
       "\nSubject: to both\n\nOnce.\n");
  auto dry = kelvo({"-n", "-i"});
  EXPECT_EQ(lines_starting(dry.out, "Would "),
            (std::vector<std::string>{"Would store: " + first + " article 1 \"to both\"",
                                      "Would skip: " + second + " article 1: already stored"}));
  auto real = kelvo({"-i"});
  EXPECT_EQ(summary_without_times(real.out), summary_without_times(dry.out));
  EXPECT_EQ(identity_testing::read_area(area).size(), 1u);
}

}  // namespace
