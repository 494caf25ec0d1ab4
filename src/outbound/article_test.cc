#include "outbound/article.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "outbound/body_text.h"
#include "settings/run_options.h"

namespace {

constexpr std::time_t k1997NewYearNoon = 852120000;  // 1997-01-01 12:00:00 UTC, a Wednesday

const std::string kMimeLines7bit =
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=UTF-8\n"
    "Content-Transfer-Encoding: 7bit\n";
const std::string kMimeLines8bit =
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=UTF-8\n"
    "Content-Transfer-Encoding: 8bit\n";

XMSG header_with(const std::string& from, const std::string& subject) {
  XMSG header{};
  std::memcpy(header.from, from.data(), std::min(from.size(), sizeof header.from));
  std::memcpy(header.subj, subject.data(), std::min(subject.size(), sizeof header.subj));
  return header;
}

struct ArticleTest : ::testing::Test {
  void SetUp() override {
    gateway.domain = "Gate.Example.ORG";
    gateway.origin = "Kelvo Test Gateway";
    buffer_reserve(article, kExportBufferStep);
  }

  std::string compose(const XMSG& header, const std::string& text, ArticleStamp stamp = {
                          k1997NewYearNoon, 1, 4242}) {
    std::string held = text + '\0';
    composed = compose_article(article, "comp.test", header, held.data(),
                               static_cast<int32_t>(text.size()), stamp, gateway, date_style,
                               charset);
    return std::string(article.data.get(), composed.length);
  }

  GatewaySettings gateway;
  char date_style = 'n';
  std::string charset = "LATIN-1";
  GrowBuffer article{kExportBufferStep};
  ComposedArticle composed{};
};

TEST_F(ArticleTest, WorkedExample) {
  std::string text = "Hello\r\rThis is a test.\r--- Kelvo\r * Origin: Kelvo Test Gateway (2:250/10)\r";
  EXPECT_EQ(compose(header_with("John Q Public", "Test"), text),
            "Newsgroups: comp.test\n"
            "From: john.q.public@gate.example.org\n"
            "Subject: Test\n"
            "Organization: Kelvo Test Gateway\n"
            "Message-ID: <852120000.1.4242@Gate.Example.ORG>\n"
            "Date: Wed, 01 Jan 1997 12:00:00 GMT\n" +
                kMimeLines7bit +
            "\n"
            "Hello\n"
            "\n"
            "This is a test.\n"
            "\n");
  EXPECT_EQ(composed.from_address, "john.q.public@gate.example.org");
  EXPECT_EQ(composed.length, article.length);
  EXPECT_EQ(article.data.get()[composed.length], '\0');
}

TEST_F(ArticleTest, EmptyOriginLeavesOutOrganization) {
  gateway.origin.clear();
  std::string article_text = compose(header_with("a", "s"), "x\r");
  EXPECT_EQ(article_text.substr(0, article_text.find("\n\n") + 2),
            "Newsgroups: comp.test\n"
            "From: a@gate.example.org\n"
            "Subject: s\n"
            "Message-ID: <852120000.1.4242@Gate.Example.ORG>\n"
            "Date: Wed, 01 Jan 1997 12:00:00 GMT\n" +
                kMimeLines7bit + "\n");
}

TEST_F(ArticleTest, TextOfOnlyATearLineGivesHeaderAndTwoEmptyLines) {
  std::string article_text = compose(header_with("a", "s"), "--- tear\r");
  EXPECT_EQ(article_text.substr(article_text.find("Date:")),
            "Date: Wed, 01 Jan 1997 12:00:00 GMT\n" + kMimeLines7bit + "\n\n");
}

TEST_F(ArticleTest, EachArticleReplacesThePrevious) {
  compose(header_with("first", "one"), std::string(9000, 'x'));
  std::string second = compose(header_with("second", "two"), "short\r");
  EXPECT_EQ(second.find("Newsgroups: comp.test\nFrom: second@"), 0u);
  EXPECT_EQ(second.find("xxx"), std::string::npos);
  EXPECT_EQ(article.capacity, 12000u) << "buffers never shrink";
}

TEST_F(ArticleTest, FullFieldsAreReadToTheirEnd) {
  XMSG header = header_with(std::string(36, 'F'), std::string(72, 'S'));
  std::string article_text = compose(header, "x\r");
  EXPECT_NE(article_text.find("From: " + std::string(36, 'f') + "@gate.example.org\n"),
            std::string::npos);
  EXPECT_NE(article_text.find("Subject: " + std::string(72, 'S') + "\n"), std::string::npos);
}

TEST_F(ArticleTest, LineBreaksInHeaderValuesBecomeBlanks) {
  gateway.origin = "Org\r\nApproved: org";
  XMSG header = header_with("Joe\rApproved: yes", "Hi\nApproved: moderator\r\n");
  std::string article_text = compose(header, "x\r");
  std::string head = article_text.substr(0, article_text.find("\n\n") + 1);
  EXPECT_EQ(head,
            "Newsgroups: comp.test\n"
            "From: joe.approved:.yes@gate.example.org\n"
            "Subject: Hi Approved: moderator  \n"
            "Organization: Org  Approved: org\n"
            "Message-ID: <852120000.1.4242@Gate.Example.ORG>\n"
            "Date: Wed, 01 Jan 1997 12:00:00 GMT\n" +
                kMimeLines7bit);
  EXPECT_EQ(composed.from_address.find_first_of("\r\n"), std::string::npos);
}

TEST_F(ArticleTest, OverlongHeaderLineIsCutToTheLineBuffer) {
  gateway.domain = std::string(600, 'd');
  std::string article_text = compose(header_with("a", "s"), "x\r");
  size_t start = 0;
  while (start < article_text.size()) {
    size_t end = article_text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end - start + 1, kComposedArticleLineSize - 1) << article_text.substr(start, 40);
    start = end + 1;
  }
  EXPECT_LE(composed.from_address.size(), kFromAddressMax);
}

TEST(MakeFromAddress, Cases) {
  struct Case {
    const char* name;
    const char* domain;
    const char* address;
  } cases[] = {
      {"John Q Public", "Example.ORG", "john.q.public@example.org"},
      {"Trailing Blanks   ", "x.org", "trailing.blanks@x.org"},
      {"  Leading", "x.org", "..leading@x.org"},
      {"Two  Blanks", "x.org", "two..blanks@x.org"},
      {"", "Gate.ORG", "@gate.org"},
      {"Joe.User@Host.NET  ", "x.org", "joe.user@host.net"},
      {"Tab\tStays \t", "x.org", "tab\tstays.\t@x.org"},
      {"\xc4NDERUNG \xe9", "x.org", "\xc4nderung.\xe9@x.org"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(make_from_address(c.name, c.domain), c.address) << '"' << c.name << '"';
  }
}

TEST(MessageId, KeepsSecondsSerialAndDomainAndAddsTheProcess) {
  EXPECT_EQ(format_message_id({852120000, 1, 4242}, "Gate.ORG"), "<852120000.1.4242@Gate.ORG>");
  EXPECT_EQ(format_message_id({852120000, 2, 4242}, "Gate.ORG"), "<852120000.2.4242@Gate.ORG>");
  // Two groups of one job in one second: the serial runs on across groups.
  EXPECT_NE(format_message_id({852120000, 1, 4242}, "d"), format_message_id({852120000, 2, 4242}, "d"));
  // Two jobs in one second.
  EXPECT_NE(format_message_id({852120000, 1, 4242}, "d"), format_message_id({852120000, 1, 4243}, "d"));
}

struct ScopedTimeZone {
  explicit ScopedTimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    had_value = old != nullptr;
    if (had_value) saved = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (had_value) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  bool had_value = false;
  std::string saved;
};

TEST(ArticleDate, NormalStyleIsUtcWithZone) {
  ScopedTimeZone zone("EST5");
  EXPECT_EQ(format_article_date(852120000, 'n'), "Wed, 01 Jan 1997 12:00:00 GMT");
  EXPECT_EQ(format_article_date(1735689599, 'n'), "Tue, 31 Dec 2024 23:59:59 GMT");
  EXPECT_EQ(format_article_date(951782400, 'n'), "Tue, 29 Feb 2000 00:00:00 GMT");
}

TEST(ArticleDate, ShortStyleIsLocalTimeWithoutZone) {
  ScopedTimeZone zone("EST5");
  EXPECT_EQ(format_article_date(852120000, 's'), "Wed Jan  1 07:00:00 1997");
  EXPECT_EQ(format_article_date(1735689599, 's'), "Tue Dec 31 18:59:59 2024");
  EXPECT_EQ(format_article_date(852120000, 's').size(), 24u);
}

TEST_F(ArticleTest, ShortDateLineIsFollowedDirectlyByTheNextLine) {
  ScopedTimeZone zone("UTC0");
  date_style = 's';
  std::string article_text = compose(header_with("a", "s"), "x\r");
  EXPECT_NE(article_text.find("\nDate: Wed Jan  1 12:00:00 1997\n" + kMimeLines7bit + "\nx\n\n"),
            std::string::npos);
}

}  // namespace
