// kelvo -i against the tests' INN instance: articles posted to three groups
// are imported into a Squish base and *.MSG directories, and what
// kelvo-msgdump shows of them is checked field by field.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/inn_server.h"
#include "support/test_support.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing_support::inn_add_group;
using testing_support::inn_post;
using testing_support::inn_server_dir;
using testing_support::inn_server_port;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::write_file;

std::string unique_token() {
  static int counter = 0;
  auto now = std::chrono::system_clock::now().time_since_epoch().count();
  return std::to_string(getpid()) + "x" + std::to_string(now % 1000000007) + "x" +
         std::to_string(++counter);
}

// One message of a kelvo-msgdump listing.
struct Dumped {
  std::map<std::string, std::string> fields;
  std::vector<std::string> ctrl;  // control lines without their "^A"
  std::string text;               // CRs shown as line breaks, bytes as \xNN
};

std::vector<Dumped> parse_dump(const std::string& dump) {
  std::vector<Dumped> messages;
  enum { kOutside, kFields, kCtrl, kText } where = kOutside;
  size_t at = 0;
  while (at < dump.size()) {
    size_t end = dump.find('\n', at);
    if (end == std::string::npos) end = dump.size();
    std::string line = dump.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("=== message ")) {
      messages.emplace_back();
      where = kFields;
    } else if (where == kFields && line == "ctrl:") {
      where = kCtrl;
    } else if (where == kCtrl && line == "end ctrl") {
      where = kFields;
    } else if (where == kFields && line == "text:") {
      where = kText;
    } else if (where == kText && line == "end text") {
      where = kOutside;
    } else if (where == kCtrl) {
      messages.back().ctrl.push_back(line.starts_with("^A") ? line.substr(2) : "?" + line);
    } else if (where == kText) {
      messages.back().text += line + "\n";
    } else if (where == kFields && line.find(": ") != std::string::npos) {
      messages.back().fields[line.substr(0, line.find(": "))] = line.substr(line.find(": ") + 2);
    }
  }
  return messages;
}

// The RFC- kludges of one header, in their order.
std::vector<std::string> kludges_of(const Dumped& message, const std::string& name) {
  std::vector<std::string> values;
  for (const auto& line : message.ctrl)
    if (line.starts_with("RFC-" + name + " ")) values.push_back(line.substr(5 + name.size()));
  return values;
}

std::string joined(const std::vector<std::string>& pieces, const std::string& separator) {
  std::string all;
  for (size_t i = 0; i < pieces.size(); ++i) all += (i ? separator : "") + pieces[i];
  return all;
}

// The value of a header line in an article as the server serves it.
std::string served_header(const std::string& article, const std::string& name) {
  size_t at = article.find("\n" + name + ": ");
  if (article.starts_with(name + ": ")) at = 0;
  else if (at != std::string::npos) ++at;
  if (at == std::string::npos) return "";
  at += name.size() + 2;
  return article.substr(at, article.find('\n', at) - at);
}

class InboundInnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string token = unique_token();
    for (const char* what : {"squish", "msg", "third"}) {
      groups.push_back(std::string("kelvo.in.") + what + "." + token);
      inn_add_group(groups.back());
    }
    areas = {"$" + home.file("squish"), home.file("msgdir"), "$" + home.file("third")};
    std::string config = "from 2:250/10\nto All\nnewsserver 127.0.0.1:" +
                         std::to_string(inn_server_port()) + "\n";
    for (size_t i = 0; i < groups.size(); ++i) config += groups[i] + " " + areas[i] + "\n";
    write_file(work.file("kelvo.cfg"), config);
    std::string newsrc;
    for (const auto& group : groups) newsrc += group + ": \n";
    write_file(home.file("newsrc"), newsrc);
  }

  void post(const std::string& article) {
    auto reply = inn_post(article);
    ASSERT_EQ(reply.code, 240) << reply.line << "\n" << article;
  }

  testing_support::ProgramResult kelvo_inbound() {
    return run_program({KELVO_BINARY, "-i"}, work.path, {{"MAILGATE", home.path}});
  }

  std::vector<Dumped> dump(size_t area) {
    auto result = run_program({KELVO_MSGDUMP, areas[area]}, work.path);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return parse_dump(result.out);
  }

  void cancel(const std::string& message_id) {
    auto result = run_program({"/usr/lib/news/bin/ctlinnd", "-t", "10", "cancel", message_id}, "/",
                              {{"INNCONF", inn_server_dir() + "/etc/inn.conf"}});
    ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
  }

  TempDir work;
  TempDir home;
  std::vector<std::string> groups;
  std::vector<std::string> areas;
};

TEST_F(InboundInnTest, ImportsArticlesIntoBothAreaTypesAndOnlyNewOnesLater) {
  const std::string token = unique_token();
  const std::string references = "<ref.one." + token + "@example.invalid> <ref.two." + token +
                                 "@example.invalid> <ref.three." + token + "@example.invalid>";
  post("Path: relay-one.example.invalid!relay-two.example.invalid!relay-three.example.invalid!not-for-mail\n"
       "From: jdoe@example.invalid (John Doe)\n"
       "Newsgroups: " + groups[0] + "\n"
       "Subject: Dots, tear and origin lines\n"
       "Date: Mon, 21 Dec 1998 10:11:12 GMT\n"
       "Organization: Kelvo Test Organization\n"
       "References: " + references + "\n"
       "X-Folded: first part\n"
       " continued after a space\n"
       "X-Tab-Folded: first\n"
       "\tcontinued after a tab\n"
       "\n"
       ".starts with a dot\n"
       "..two dots\n"
       ".\n"
       "---\n"
       "--- a tear line\n"
       "---\tafter a tab\n"
       "----\n"
       " * Origin: a fake origin (1:2/3)\n"
       "caf\xe9 na\xefve \xff\n"
       "last line\n");
  std::string long_body;
  for (int i = 0; i < 300; ++i) long_body += "line " + std::to_string(i) + " " + std::string(64, 'x') + "\n";
  const std::string followups = groups[0] + "," + groups[1] + "," + groups[2];
  post("From: A Rather Long Real Name <a.rather.long.address." + token + "@example.invalid>\n"
       "X-To: Sysop\n"
       "Newsgroups: " + groups[0] + "," + groups[1] + "\n"
       "Followup-To: " + followups + "\n"
       "Subject: Cross-posted, with a long body\n"
       "Date: 2 Mar 05 23:59:58 +0100\n"
       "\n" + long_body);
  const std::string cancelled_id = "<cancelled." + token + "@example.invalid>";
  post("From: c@example.invalid\nNewsgroups: " + groups[0] + "\nSubject: to be cancelled\n"
       "Message-ID: " + cancelled_id + "\n\nbody\n");
  cancel(cancelled_id);
  const std::string long_subject(100, 's');
  post("From: t@example.invalid\nNewsgroups: " + groups[2] + "\nSubject: " + long_subject + "\n\nthird\n");

  auto run = kelvo_inbound();
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_file(home.file("newsrc")),
            groups[0] + ": 1-3\n" + groups[1] + ": 1\n" + groups[2] + ": 1\n");

  auto squish = dump(0);
  ASSERT_EQ(squish.size(), 2u);
  const Dumped& dots = squish[0];
  // Local and sent; the Squish library adds its own bit for a valid umsgid.
  EXPECT_EQ(std::stoul(dots.fields.at("attr"), nullptr, 16) & 0xFFFF, 0x0108u);
  EXPECT_EQ(dots.fields.at("from"), "\"jdoe@example.invalid (John Doe)\"");
  EXPECT_EQ(dots.fields.at("to"), "\"All\"");
  EXPECT_EQ(dots.fields.at("subj"), "\"Dots, tear and origin lines\"");
  EXPECT_EQ(dots.fields.at("orig"), "2:250/10.0");
  EXPECT_EQ(dots.fields.at("dest"), "0:0/0.0");
  EXPECT_EQ(dots.fields.at("date_written"), "1998-12-21 10:11:12");
  EXPECT_EQ(dots.text,
            "From: jdoe@example.invalid (John Doe)\n\n.starts with a dot\n..two dots\n.\n---\n"
            "-+- a tear line\n-+-\\x09after a tab\n----\n + Origin: a fake origin (1:2/3)\n"
            "caf\\xE9 na\\xEFve \\xFF\nlast line\n---\n * Origin: Kelvo Test Organization (Usenet)\n"
            "[no CR at end of text]\n");
  ASSERT_GE(dots.ctrl.size(), 3u);
  EXPECT_TRUE(dots.ctrl[0].starts_with("MSGID: 2:250/10 ")) << dots.ctrl[0];
  EXPECT_EQ(dots.ctrl[1], "PID: Kelvo 0.34");
  EXPECT_EQ(dots.ctrl[2], "CHARSET: LATIN-1 2");
  auto path = kludges_of(dots, "Path:");
  EXPECT_GE(path.size(), 2u);
  for (const auto& piece : path) EXPECT_LT(piece.size() + 5, 74u) << piece;
  EXPECT_EQ(joined(path, "!"), served_header(testing_support::inn_article(groups[0], 1).text, "Path"));
  EXPECT_THAT(joined(path, "!"), HasSubstr("!relay-one.example.invalid!relay-two.example.invalid!"));
  auto refs = kludges_of(dots, "References:");
  EXPECT_GE(refs.size(), 2u);
  EXPECT_EQ(joined(refs, " "), references);
  EXPECT_EQ(kludges_of(dots, "X-Folded:"), std::vector<std::string>{"first part"});
  EXPECT_EQ(kludges_of(dots, ""), std::vector<std::string>{"continued after a space"});
  EXPECT_EQ(kludges_of(dots, "X-Tab-Folded:"), std::vector<std::string>{"first"});
  EXPECT_EQ(kludges_of(dots, "\\x09continued"), std::vector<std::string>{"after a tab"});
  EXPECT_EQ(kludges_of(dots, "Date:"), std::vector<std::string>{"Mon, 21 Dec 1998 10:11:12 GMT"});
  EXPECT_EQ(kludges_of(dots, "Organization:"), std::vector<std::string>{"Kelvo Test Organization"});
  EXPECT_EQ(kludges_of(dots, "Xref:").size(), 1u);
  for (const char* gone : {"From:", "Subject:", "Newsgroups:", "Lines:"})
    EXPECT_TRUE(kludges_of(dots, gone).empty()) << gone;

  const Dumped& crossed = squish[1];
  const std::string address = "a.rather.long.address." + token + "@example.invalid";
  EXPECT_EQ(crossed.fields.at("from"), "\"" + address.substr(0, 35) + "\"");
  EXPECT_EQ(crossed.fields.at("to"), "\"Sysop\"");
  EXPECT_EQ(crossed.fields.at("date_written"), "2005-03-02 23:59:58");
  // Too long to show on a failure.
  EXPECT_TRUE(crossed.text == "From: A Rather Long Real Name <" + address + ">\nX-To: Sysop\n\n" +
                                  long_body + "---\n * Origin: 2:250/10 (Usenet)\n[no CR at end of text]\n");
  EXPECT_GT(std::stoul(crossed.fields.at("text_len")), 20000u);
  auto followup = kludges_of(crossed, "Followup-To:");
  EXPECT_GE(followup.size(), 2u);
  EXPECT_EQ(joined(followup, ","), followups);

  auto msgdir = dump(1);
  ASSERT_EQ(msgdir.size(), 1u);
  EXPECT_EQ(msgdir[0].fields.at("subj"), "\"Cross-posted, with a long body\"");
  EXPECT_TRUE(msgdir[0].text == crossed.text);
  EXPECT_EQ(msgdir[0].ctrl.size(), crossed.ctrl.size());

  auto third = dump(2);
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(third[0].fields.at("subj"), "\"" + long_subject.substr(0, 71) + "\"");

  // A second run finds nothing new.
  run = kelvo_inbound();
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(dump(0).size(), 2u);
  EXPECT_EQ(dump(1).size(), 1u);
  EXPECT_EQ(dump(2).size(), 1u);
  EXPECT_EQ(read_file(home.file("newsrc")),
            groups[0] + ": 1-3\n" + groups[1] + ": 1\n" + groups[2] + ": 1\n");

  // What is posted afterwards comes with the next run.
  post("From: late@example.invalid\nNewsgroups: " + groups[0] + "\nSubject: posted later\n\nlate\n");
  run = kelvo_inbound();
  ASSERT_EQ(run.exit_status, 0) << run.err;
  squish = dump(0);
  ASSERT_EQ(squish.size(), 3u);
  EXPECT_EQ(squish[2].fields.at("subj"), "\"posted later\"");
  EXPECT_EQ(squish[2].fields.at("from"), "\"late@example.invalid\"");
  EXPECT_EQ(dump(1).size(), 1u);
  EXPECT_EQ(read_file(home.file("newsrc")),
            groups[0] + ": 1-4\n" + groups[1] + ": 1\n" + groups[2] + ": 1\n");
}

TEST_F(InboundInnTest, VerboseRunShowsProgressAndTheLogRecordsTheGroup) {
  post("From: v@example.invalid\nNewsgroups: " + groups[0] + "\nSubject: one\n\nbody\n");
  post("From: v@example.invalid\nNewsgroups: " + groups[0] + "\nSubject: two\n\nbody\n");
  auto run = run_program({KELVO_BINARY, "-i", "-v", "-ll"}, work.path, {{"MAILGATE", home.path}});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("    2 unread article(s) in " + groups[0] + "\n50%\r100%\r"));
  EXPECT_THAT(run.out, HasSubstr("    0 unread article(s) in " + groups[1] + "\n"));
  std::string log = read_file(home.file("kelvo.log"));
  EXPECT_THAT(log, HasSubstr(" From: " + groups[0] + " (2 articles)\n"));
  EXPECT_THAT(log, HasSubstr(" Req: ARTICLE 1\n"));
  EXPECT_THAT(log, HasSubstr(" Req: ARTICLE 2\n"));
  EXPECT_THAT(log, Not(HasSubstr("From: " + groups[1])));
}

}  // namespace
