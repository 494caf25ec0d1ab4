/*
 * Talks NNTP to the INN test server and checks its greeting, groups, posting, moderation and bulk
 * loading. The tests share that server and what it stores, so those that post or add a group take
 * new names from unique_token. Status codes are checked together with the server's own reply line,
 * which is printed on failure.
 */
#include "support/inn_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace testing_support {
namespace {

// Message-IDs and group names unique to this run, so that repeated runs
// against one instance and parallel tests never meet.
std::string unique_token(const std::string& what) {
  // The process id tells parallel processes apart, the clock tells runs apart, and the counter
  // tells calls within one clock tick apart.
  static int counter = 0;
  auto now = std::chrono::system_clock::now().time_since_epoch().count();
  return what + std::to_string(getpid()) + "x" + std::to_string(now) + "x" +
         std::to_string(++counter);
}

std::string article_to(const std::string& group, const std::string& message_id,
                       const std::string& body) {
  return "From: Smoke Test <smoke@kelvo.invalid>\n"
         "Newsgroups: " + group + "\n"
         "Subject: Smoke test\n"
         "Message-ID: " + message_id + "\n"
         "\n" + body;
}

// Only the first blank line ends the header, so blank lines within the body are kept.
std::string body_of(const std::string& article) {
  size_t blank = article.find("\n\n");
  return blank == std::string::npos ? "" : article.substr(blank + 2);
}

TEST(InnServer, GreetsLoopbackReadersWithPostingAllowed) {
  InnConnection connection = inn_connect();
  // 200 greets a reader who may post; 201 would mean that posting is not allowed.
  EXPECT_EQ(200, connection.greeting.code) << connection.greeting.line;
  EXPECT_NE(std::string::npos, connection.greeting.line.find("(posting ok)"))
      << connection.greeting.line;
}

TEST(InnServer, ServesTheDefaultGroups) {
  InnConnection connection = inn_connect();
  for (const char* group : {"kelvo.test", "kelvo.test2", "kelvo.test3", "kelvo.bench",
                            "kelvo.readonly", "kelvo.moderated"}) {
    InnReply reply = inn_command(connection, std::string("GROUP ") + group);
    EXPECT_EQ(211, reply.code) << group << ": " << reply.line;
  }
  InnReply list = inn_command(connection, "LIST ACTIVE kelvo.*");
  ASSERT_EQ(215, list.code) << list.line;
  // The fields are the name, the high and low article numbers and the status. A high of 0 below a
  // low of 1 is an empty group, so this holds only while nothing gets into kelvo.readonly; "n"
  // refuses local posts and "m" marks a moderated group.
  EXPECT_NE(std::string::npos, list.text.find("kelvo.readonly 0000000000 0000000001 n\n"))
      << list.text;
  EXPECT_NE(std::string::npos, list.text.find(" m\n")) << list.text;
}

TEST(InnServer, PostedArticleReadsBackWithItsDots) {
  const std::string id = "<" + unique_token("smoke") + "@kelvo.invalid>";
  // In NNTP a lone dot ends an article, so a line that begins with a dot is sent with one more:
  // "." travels as "..". The body has one dot, two dots and a lone dot to show that each comes
  // back unchanged.
  const std::string body = ".starts with a dot\n..two dots\n.\nlast line\n";
  InnReply posted = inn_post(article_to("kelvo.test", id, body));
  ASSERT_EQ(240, posted.code) << posted.line;

  InnReply by_id = inn_article(id);
  ASSERT_EQ(220, by_id.code) << by_id.line;
  EXPECT_NE(std::string::npos, by_id.text.find("Message-ID: " + id + "\n")) << by_id.text;
  EXPECT_NE(std::string::npos, by_id.text.find("Subject: Smoke test\n")) << by_id.text;
  EXPECT_EQ(body, body_of(by_id.text));

  // By Message-ID the reply gives number 0; Xref names the real one.
  const std::string xref = "kelvo.test:";
  // The colon keeps the Newsgroups line and names such as kelvo.test2 from matching. The number
  // follows it directly, and stol stops at the first character that is no digit.
  size_t at = by_id.text.find(xref);
  ASSERT_NE(std::string::npos, at) << by_id.text;
  long number = std::stol(by_id.text.substr(at + xref.size()));
  InnReply by_number = inn_article("kelvo.test", number);
  ASSERT_EQ(220, by_number.code) << by_number.line;
  EXPECT_EQ(by_id.text, by_number.text);
}

TEST(InnServer, RefusesPostsToANoPostingGroup) {
  const std::string id = "<" + unique_token("refused") + "@kelvo.invalid>";
  InnReply posted = inn_post(article_to("kelvo.readonly", id, "body\n"));
  EXPECT_EQ(441, posted.code) << posted.line;
  // 430 means that no article has this id: the refused post left nothing behind.
  EXPECT_EQ(430, inn_article(id).code);
}

TEST(InnServer, MailsPostsToAModeratedGroupToItsModerator) {
  const std::string id = "<" + unique_token("moderated") + "@kelvo.invalid>";
  InnReply posted = inn_post(article_to("kelvo.moderated", id, "for the moderator\n"));
  EXPECT_EQ(240, posted.code) << posted.line;
  // The code is 240 for a published article too, so only the text tells that this one went to the
  // moderator.
  EXPECT_NE(std::string::npos, posted.line.find("mailed to moderator")) << posted.line;

  bool mailed = false;
  // The test does not know the name of the mail file, so it looks through them all for the id,
  // which no other post shares.
  for (const auto& entry : std::filesystem::directory_iterator(inn_server_dir() + "/mail"))
    mailed = mailed || read_file(entry.path()).find(id) != std::string::npos;
  EXPECT_TRUE(mailed) << "no mail in " << inn_server_dir() << "/mail holds " << id;
}

TEST(InnServer, LoaderFillsANewGroup) {
  const std::string group = "kelvo.load." + unique_token("g");
  inn_add_group(group);
  InnConnection connection = inn_connect();
  EXPECT_EQ(211, inn_command(connection, "GROUP " + group).code);

  inn_load_articles(group, 300, 1500);

  // The group is selected again on the same connection, so a reader that was there before the load
  // has to see the new articles. The reply gives the count, the first and last number and the
  // name: 300 articles, 1 to 300.
  InnReply selected = inn_command(connection, "GROUP " + group);
  ASSERT_EQ(211, selected.code) << selected.line;
  EXPECT_EQ("211 300 1 300 " + group, selected.line);
  InnReply last = inn_command(connection, "ARTICLE 300");
  ASSERT_EQ(220, last.code) << last.line;
  EXPECT_NEAR(1500.0, static_cast<double>(last.text.size()), 200.0);
}

TEST(InnServer, AddedGroupMayBeReadOnly) {
  const std::string group = "kelvo.ro." + unique_token("g");
  inn_add_group(group, 'n');
  InnReply posted = inn_post(article_to(group, "<" + unique_token("ro") + "@kelvo.invalid>",
                                        "body\n"));
  EXPECT_EQ(441, posted.code) << posted.line;
}

}  // namespace
}  // namespace testing_support
