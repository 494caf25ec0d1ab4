// The outbound job end to end: `kelvo -o` posts the unsent messages of a
// Squish base and a *.MSG directory to the tests' INN instance; the
// articles are read back from the server and the areas from disk.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "msgapi/msgapi.h"
#include "outbound/outbound_test_support.h"
#include "support/inn_server.h"
#include "support/test_support.h"

namespace {

using namespace outbound_testing;
using testing_support::TempDir;

constexpr const char* kDomain = "Kelvo-E2E.Example";
constexpr const char* kOrigin = "Kelvo end-to-end gateway";

const std::string kLongLine =
    "Gateways carry words from one network to another; this line is far longer than seventy "
    "columns, so it must wrap twice at least before it ends here.";

// Unsent messages as a sysop's editor leaves them, one already sent, one
// stored by the inbound job, and another unsent one.
std::vector<StoredMessage> area_messages(const std::string& tag) {
  return {
      StoredMessage{MSGLOCAL, "Sysop Tester", "Long lines and dots " + tag,
                    "First line.\r" + kLongLine + "\r.\r..two dots\r.leading dot\r\r"
                    "Latin-1: caf\xe9 \xfc" "ber na\xefve \xa9\r"
                    "--- GoldED+/LNX 1.1.5\r * Origin: Test point (2:250/10.1)\r"
                    "SEEN-BY: 250/10 20\r\x01PATH: 250/10\r"},
      StoredMessage{MSGLOCAL | MSGSENT, "Old Poster", "Already sent " + tag, "Old news.\r"},
      StoredMessage{MSGLOCAL | MSGSENT, "news.user@example.org", "Imported " + tag,
                    "From: news.user@example.org\r\rCame in from Usenet.\r---\r"
                    " * Origin: Kelvo gateway (Usenet)"},
      StoredMessage{MSGLOCAL, "Jane.Doe@Example.NET  ", "Second unsent " + tag,
                    "Short one.\r---\r * Origin: Test point (2:250/10.1)\r"},
  };
}

const std::vector<std::string> kFirstBody = {
    "First line.",
    "Gateways carry words from one network to another; this line is far",
    " longer than seventy columns, so it must wrap twice at least before",
    " it ends here.",
    ".",
    "..two dots",
    ".leading dot",
    "",
    "Latin-1: caf\xe9 \xfc" "ber na\xefve \xa9",
    "",
};
const std::vector<std::string> kSecondBody = {"Short one.", ""};

struct Article {
  std::map<std::string, std::string> headers;
  std::vector<std::string> header_order;
  std::vector<std::string> body;
};

Article parse_article(const std::string& text) {
  Article article;
  size_t at = 0;
  bool in_body = false;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (in_body) {
      article.body.push_back(line);
    } else if (line.empty()) {
      in_body = true;
    } else if (line[0] == ' ' || line[0] == '\t') {
      article.headers[article.header_order.back()] += "\n" + line;
    } else {
      size_t colon = line.find(": ");
      std::string name = line.substr(0, colon);
      article.headers[name] = line.substr(colon + 2);
      article.header_order.push_back(name);
    }
  }
  return article;
}

std::vector<Article> group_articles(const std::string& group, long* last_number) {
  testing_support::InnConnection connection = testing_support::inn_connect();
  testing_support::InnReply reply = testing_support::inn_command(connection, "GROUP " + group);
  EXPECT_EQ(reply.code, 211) << reply.line;
  long count = 0, first = 0, last = 0;
  std::sscanf(reply.line.c_str(), "211 %ld %ld %ld", &count, &first, &last);
  if (last_number != nullptr) *last_number = last;
  std::vector<Article> articles;
  for (long number = first; count > 0 && number <= last; ++number) {
    testing_support::InnReply article = testing_support::inn_command(connection, "ARTICLE " + std::to_string(number));
    if (article.code == 220) articles.push_back(parse_article(article.text));
  }
  return articles;
}

std::string utc_date(std::time_t seconds) {
  std::tm t;
  gmtime_r(&seconds, &t);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &t);
  return text;
}

// Bytes that differ between two versions of a file: (offset, old, new).
struct ByteChange {
  size_t offset;
  unsigned char before, after;
};
std::vector<ByteChange> byte_changes(const std::string& before, const std::string& after) {
  std::vector<ByteChange> changes;
  for (size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
    if (before[i] != after[i]) {
      changes.push_back({i, static_cast<unsigned char>(before[i]), static_cast<unsigned char>(after[i])});
    }
  }
  return changes;
}

std::map<std::string, std::string> directory_files(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file()) files[entry.path().filename()] = testing_support::read_file(entry.path());
  }
  return files;
}

struct OutboundInnTest : ::testing::Test {
  void SetUp() override {
    std::string suffix = std::to_string(getpid());
    squish_group = "kelvo.out.squish" + suffix;
    msg_group = "kelvo.out.msg" + suffix;
    testing_support::inn_add_group(squish_group);
    testing_support::inn_add_group(msg_group);
    squish_base = home.file("squish/area");
    msg_dir = home.file("netmail-free");
    testing_support::write_file(
        home.file("kelvo.cfg"),
        "from 2:250/10\ndomain " + std::string(kDomain) + "\norigin \"" + kOrigin +
            "\"\nnewsserver 127.0.0.1:" + std::to_string(testing_support::inn_server_port()) + "\n" +
            squish_group + " $" + squish_base + "\n" + msg_group + " " + msg_dir + "\n");
    testing_support::write_file(home.file("newsrc"), squish_group + ": \n" + msg_group + ": \n");
    std::filesystem::create_directories(home.file("squish"));
    store_messages("$" + squish_base, area_messages("(Squish)"));
    store_messages(msg_dir, area_messages("(MSG)"));
  }

  testing_support::ProgramResult run_kelvo(const std::vector<std::string>& switches) {
    std::vector<std::string> argv{KELVO_BINARY};
    argv.insert(argv.end(), switches.begin(), switches.end());
    return testing_support::run_program(argv, home.path, {{"MAILGATE", home.path}});
  }

  TempDir home;
  std::string squish_group, msg_group, squish_base, msg_dir;
};

TEST_F(OutboundInnTest, UnsentMessagesArePostedAndMarkedSentOnce) {
  std::string sqd_before = testing_support::read_file(squish_base + ".sqd");
  std::string sqi_before = testing_support::read_file(squish_base + ".sqi");
  std::map<std::string, std::string> msg_before = directory_files(msg_dir);
  std::vector<ReadBackMessage> squish_read_before = read_area("$" + squish_base);
  std::vector<ReadBackMessage> msg_read_before = read_area(msg_dir);
  std::time_t started = std::time(nullptr);

  testing_support::ProgramResult run = run_kelvo({"-o", "-l"});

  std::time_t ended = std::time(nullptr);
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("\n" + squish_group), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\b\b\b\b\b   2 "), std::string::npos) << run.out;

  // The articles, read back from the server.
  std::set<int> serials;
  long process = 0;
  for (const auto& [group, tag] : {std::pair{squish_group, std::string("(Squish)")},
                                   std::pair{msg_group, std::string("(MSG)")}}) {
    SCOPED_TRACE(group);
    std::vector<Article> articles = group_articles(group, nullptr);
    ASSERT_EQ(articles.size(), 2u);
    const Article& first = articles[0];
    const Article& second = articles[1];
    for (const Article* article : {&first, &second}) {
      EXPECT_EQ(article->headers.at("Newsgroups"), group);
      EXPECT_EQ(article->headers.at("Organization"), kOrigin);
      ArticleStamp stamp{};
      std::string id = article->headers.at("Message-ID");
      ASSERT_TRUE(parse_message_id(id, kDomain, stamp)) << id;
      EXPECT_GE(stamp.now, started);
      EXPECT_LE(stamp.now, ended);
      EXPECT_EQ(article->headers.at("Date"), utc_date(stamp.now))
          << "Date and Message-ID share one reading of the clock";
      EXPECT_TRUE(serials.insert(stamp.serial).second) << "serial " << stamp.serial << " used twice";
      if (process == 0) process = stamp.process_id;
      EXPECT_EQ(stamp.process_id, process);
      EXPECT_EQ(article->headers.count("X-To") + article->headers.count("To"), 0u);
    }
    EXPECT_EQ(first.headers.at("From"), "sysop.tester@kelvo-e2e.example");
    EXPECT_EQ(first.headers.at("Subject"), "Long lines and dots " + tag);
    EXPECT_EQ(first.body, kFirstBody);
    EXPECT_EQ(second.headers.at("From"), "jane.doe@example.net");
    EXPECT_EQ(second.headers.at("Subject"), "Second unsent " + tag);
    EXPECT_EQ(second.body, kSecondBody);
  }
  EXPECT_EQ(serials, (std::set<int>{1, 2, 3, 4})) << "the serial runs on across the groups";

  // The posted messages carry the sent bit, and nothing else changed.
  for (auto [before, after] : {std::pair{squish_read_before, read_area("$" + squish_base)},
                               std::pair{msg_read_before, read_area(msg_dir)}}) {
    ASSERT_EQ(after.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      XMSG expected = before[i].header;
      if (i == 0 || i == 3) expected.attr |= MSGSENT;
      EXPECT_TRUE(same_header(after[i].header, expected)) << "message " << i + 1;
      EXPECT_EQ(after[i].text, before[i].text) << "message " << i + 1;
      EXPECT_EQ(after[i].control, before[i].control) << "message " << i + 1;
    }
  }
  EXPECT_EQ(testing_support::read_file(squish_base + ".sqi"), sqi_before);
  std::string sqd_after = testing_support::read_file(squish_base + ".sqd");
  ASSERT_EQ(sqd_after.size(), sqd_before.size());
  std::vector<ByteChange> changes = byte_changes(sqd_before, sqd_after);
  ASSERT_EQ(changes.size(), 2u) << "one attribute byte per posted message";
  for (const ByteChange& change : changes) EXPECT_EQ(change.before ^ change.after, MSGSENT);
  const std::string posted_files[] = {std::to_string(msg_read_before[0].number) + ".msg",
                                      std::to_string(msg_read_before[3].number) + ".msg"};
  std::map<std::string, std::string> msg_after = directory_files(msg_dir);
  ASSERT_EQ(msg_after.size(), msg_before.size());
  for (const auto& [name, bytes] : msg_after) {
    std::vector<ByteChange> file_changes = byte_changes(msg_before[name], bytes);
    ASSERT_EQ(bytes.size(), msg_before[name].size()) << name;
    if (name == posted_files[0] || name == posted_files[1]) {
      ASSERT_EQ(file_changes.size(), 1u) << name;
      EXPECT_EQ(file_changes[0].offset, 186u) << name << ": the attribute word";
      EXPECT_EQ(file_changes[0].before ^ file_changes[0].after, MSGSENT) << name;
    } else {
      EXPECT_TRUE(file_changes.empty()) << name;
    }
  }

  std::string log = testing_support::read_file(home.file("kelvo.log"));
  for (const std::string& group : {squish_group, msg_group}) {
    EXPECT_NE(log.find(" To:   " + group + " sysop.tester@kelvo-e2e.example\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" To:   " + group + " jane.doe@example.net\n"), std::string::npos) << log;
  }

  // A second run finds everything sent.
  long squish_last = 0, msg_last = 0;
  group_articles(squish_group, &squish_last);
  group_articles(msg_group, &msg_last);
  testing_support::ProgramResult again = run_kelvo({"-o"});
  ASSERT_EQ(again.exit_status, 0) << again.out << again.err;
  EXPECT_EQ(again.out.find('\b'), std::string::npos) << again.out;
  long squish_last_again = 0, msg_last_again = 0;
  EXPECT_EQ(group_articles(squish_group, &squish_last_again).size(), 2u);
  EXPECT_EQ(group_articles(msg_group, &msg_last_again).size(), 2u);
  EXPECT_EQ(squish_last_again, squish_last);
  EXPECT_EQ(msg_last_again, msg_last);
  EXPECT_EQ(testing_support::read_file(squish_base + ".sqd"), sqd_after);
  EXPECT_EQ(directory_files(msg_dir), msg_after);
}

// -i and -o in one run: what the inbound job has just stored from the
// server goes into the area marked sent, and the outbound job that follows
// posts only the messages written locally.
TEST_F(OutboundInnTest, ImportedArticlesAreNotPostedBack) {
  testing_support::InnReply posted = testing_support::inn_post(
      "Newsgroups: " + squish_group +
      "\nFrom: Usenet Reader <reader@example.org>\nSubject: From the news side\n\n"
      "An article that comes in with -i.\n");
  ASSERT_EQ(posted.code, 240) << posted.line;
  size_t stored_before = read_area("$" + squish_base).size();

  testing_support::ProgramResult run = run_kelvo({"-i", "-o"});

  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  std::vector<ReadBackMessage> after = read_area("$" + squish_base);
  ASSERT_EQ(after.size(), stored_before + 1) << run.out;
  const ReadBackMessage& imported = after.back();
  EXPECT_EQ(std::string(imported.header.subj), "From the news side");
  EXPECT_EQ(imported.header.attr & (MSGLOCAL | MSGSENT), MSGLOCAL | MSGSENT);
  std::vector<Article> articles = group_articles(squish_group, nullptr);
  ASSERT_EQ(articles.size(), 3u) << "the news article and the two unsent messages";
  EXPECT_EQ(articles[0].headers.at("Subject"), "From the news side");
  EXPECT_EQ(articles[1].headers.at("Subject"), "Long lines and dots (Squish)");
  EXPECT_EQ(articles[2].headers.at("Subject"), "Second unsent (Squish)");
}

}  // namespace
