#include "inbound/article_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inbound/testing/test_gateway.h"

namespace {

class ArticleLinesTest : public ::testing::Test {
 protected:
  void SetUp() override { inbound_message_reset(message, DateStamp{}, gateway); }

  // Feeds whole lines as the server sends them; true when the end mark came.
  bool take(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
      EXPECT_NE(assembly.phase, ArticlePhase::kComplete) << "line after the end: " << line;
      article_take_piece(assembly, message, ArticlePiece{line, true, true}, gateway);
    }
    return assembly.phase == ArticlePhase::kComplete;
  }

  // Feeds pieces as a line read hands them out: "~" before a piece means it
  // does not begin its line, "~" after it that it does not end it.
  bool take_pieces(const std::vector<std::string>& pieces) {
    for (const auto& shown : pieces) {
      EXPECT_NE(assembly.phase, ArticlePhase::kComplete) << "piece after the end: " << shown;
      ArticlePiece piece{shown, true, true};
      if (piece.text.starts_with('~')) {
        piece.begins_line = false;
        piece.text.remove_prefix(1);
      }
      if (piece.text.ends_with('~')) {
        piece.ends_line = false;
        piece.text.remove_suffix(1);
      }
      article_take_piece(assembly, message, piece, gateway);
    }
    return assembly.phase == ArticlePhase::kComplete;
  }

  std::string text() const { return std::string(grow_buffer_view(message.text)); }
  std::string control() const { return std::string(grow_buffer_view(message.control)); }

  static constexpr const char* kOrigin = "---\r * Origin: 2:250/10 (Usenet)";
  GatewaySettings gateway = test_gateway_settings();
  ArticleAssembly assembly;
  InboundMessage message;
};

TEST_F(ArticleLinesTest, TheWorkedExample) {
  ASSERT_TRUE(take({"Path: relay!not-for-mail", "From: jdoe (John Doe)", "Newsgroups: alt.test",
                    "Subject: Hello", "Date: Mon, 21 Dec 1998 10:11:12 GMT",
                    "Organization: Example Org", "Lines: 2", "Summary: greeting", "", "First line",
                    "..dot line", "."}));
  EXPECT_STREQ(message.from_name, "jdoe (John Doe)");
  EXPECT_STREQ(message.to_name, "All");
  EXPECT_STREQ(message.subject, "Hello");
  EXPECT_EQ(message.date_written.date, 21 | 12 << 5 | 18 << 9);
  EXPECT_EQ(control(),
            "\x01RFC-Path: relay!not-for-mail\x01RFC-Date: Mon, 21 Dec 1998 10:11:12 GMT"
            "\x01RFC-Organization: Example Org\x01RFC-Summary: greeting");
  EXPECT_EQ(text(), "From: jdoe (John Doe)\r\rFirst line\r.dot line\r---\r * Origin: Example Org (Usenet)");
}

TEST_F(ArticleLinesTest, WithoutKeptHeadersTheTextBeginsWithTheBlankLine) {
  ASSERT_TRUE(take({"Subject: x", "", "."}));
  EXPECT_STREQ(message.from_name, "Unknown");
  EXPECT_EQ(text(), std::string("\r") + kOrigin);
}

TEST_F(ArticleLinesTest, AnEndMarkInTheHeaderEndsTheArticleAtOnce) {
  ASSERT_TRUE(take({"From: a@b.invalid", "."}));
  EXPECT_EQ(text(), std::string("From: a@b.invalid\r\r") + kOrigin);
}

TEST_F(ArticleLinesTest, NewsgroupsLinesAreDroppedInAnyCase) {
  ASSERT_TRUE(take({"NEWSGROUPS: a", "newsgroups: b", "Newsgroupsx", "Newsgroup: c", "", "."}));
  EXPECT_EQ(control(), "\x01RFC-Newsgroup: c");
}

TEST_F(ArticleLinesTest, HeaderLinesAreUnstuffedBeforeTranslation) {
  ASSERT_TRUE(take({"..X-Dotted: yes", "", "."}));
  EXPECT_EQ(control(), "\x01RFC-.X-Dotted: yes");
}

struct BodyCase {
  std::string received;
  std::string stored;
};

TEST_F(ArticleLinesTest, BodyLinesAreUnstuffedAndTearAndOriginLinesDefused) {
  const BodyCase cases[] = {
      {"..", "."},
      {".x", "x"},
      {"...", ".."},
      {"--- x", "-+- x"},
      {"---\tx", "-+-\tx"},
      {"---\vx", "-+-\vx"},
      {"---", "---"},
      {"----", "----"},
      {"---x", "---x"},
      {".--- x", "-+- x"},
      {" * Origin: foo", " + Origin: foo"},
      {" * Origin:foo", " * Origin:foo"},
      {" * origin: foo", " * origin: foo"},
      {"", ""},
      {"caf\xe9 \xff", "caf\xe9 \xff"},
  };
  for (const auto& c : cases) {
    SetUp();
    assembly = {};
    ASSERT_TRUE(take({"", c.received, "."})) << c.received;
    EXPECT_EQ(text(), "\r" + c.stored + "\r" + kOrigin) << c.received;
  }
}

TEST_F(ArticleLinesTest, AnEmptyBodyGivesHeaderLinesBlankLineAndOrigin) {
  ASSERT_TRUE(take({"From: a@b.invalid", "X-To: Someone", "Subject: s", "", "."}));
  EXPECT_EQ(text(), std::string("From: a@b.invalid\rX-To: Someone\r\r") + kOrigin);
}

// The pieces of one line are its text: a piece that is one dot, or begins
// with one, or reads as a tear or origin line, or is empty, is none of that.
TEST_F(ArticleLinesTest, PiecesOfALongBodyLineMakeOneLine) {
  const std::string a(20, 'a');
  ASSERT_TRUE(
      take_pieces({"", a + "~", "~.~", "~..x~", "~--- x~", "~ * Origin: y~", "~", "..", "."}));
  EXPECT_EQ(text(), "\r" + a + "...x--- x * Origin: y\r.\r" + kOrigin);
}

TEST_F(ArticleLinesTest, ALineIsUnstuffedAndDefusedAtItsFirstPieceOnly) {
  ASSERT_TRUE(take_pieces({"", "..--- x~", "~y", ".--- x~", "~.", "."}));
  EXPECT_EQ(text(), "\r.--- xy\r-+- x.\r" + std::string(kOrigin));
}

// Neither the pieces of a header line nor its empty last piece end the
// header; the gathered line is translated as one header line.
TEST_F(ArticleLinesTest, AHeaderLineInPiecesIsOneHeaderLine) {
  ASSERT_TRUE(take_pieces({"..X-Long: aaa~", "~~", "~bbb~", "~", "Subject: s~", "~From: forged", "",
                           "body", "."}));
  EXPECT_EQ(control(), "\x01RFC-.X-Long: aaabbb");
  EXPECT_STREQ(message.subject, "sFrom: forged");
  EXPECT_STREQ(message.from_name, "Unknown");
  EXPECT_EQ(text(), "\rbody\r" + std::string(kOrigin));
}

TEST_F(ArticleLinesTest, APieceOfOneDotInTheHeaderIsNoEndMark) {
  ASSERT_TRUE(take_pieces({"X-A: b~", "~.", "", "."}));
  EXPECT_EQ(control(), "\x01RFC-X-A: b.");
}

TEST_F(ArticleLinesTest, TheSizeCountsEveryLineWithItsLineEndButNotTheEndMark) {
  ASSERT_TRUE(take_pieces({"Subject: s", "", "abc~", "~de", "..", "."}));
  EXPECT_EQ(assembly.size, 10u + 2 + 0 + 2 + 5 + 2 + 2 + 2);
  EXPECT_FALSE(assembly.oversize);
}

// Past the most kept the message is released, and the article is read on
// to its end mark all the same; up to it everything is kept.
TEST_F(ArticleLinesTest, AnArticleOverTheMostKeptIsReadToItsEndWithoutKeepingIt) {
  const std::vector<std::string> lines = {"Subject: s", "", std::string(30, 'x'), "y"};
  const uint64_t size = 12 + 2 + 32 + 3;
  for (uint64_t most : {size - 1, size, size + 1}) {
    SCOPED_TRACE(most);
    SetUp();
    assembly = {};
    assembly.most_kept = most;
    std::vector<std::string> article = lines;
    article.push_back(".");
    ASSERT_TRUE(take(article));
    EXPECT_EQ(assembly.size, size);
    EXPECT_EQ(assembly.oversize, most < size);
    if (most < size) {
      EXPECT_EQ(message.text.data, nullptr);
      EXPECT_EQ(message.control.data, nullptr);
    } else {
      EXPECT_EQ(text(), "\r" + std::string(30, 'x') + "\ry\r" + kOrigin);
    }
  }
}

TEST_F(ArticleLinesTest, AnOversizeHeaderLineIsNotGatheredFurther) {
  assembly.most_kept = 100;
  ASSERT_FALSE(
      take_pieces({"X-Long: " + std::string(60, 'a') + "~", "~" + std::string(60, 'b') + "~"}));
  EXPECT_TRUE(assembly.oversize);
  EXPECT_EQ(assembly.header_line.capacity(), std::string().capacity());
  ASSERT_TRUE(take_pieces({"~" + std::string(60, 'c'), "", "body", "."}));
  EXPECT_EQ(message.text.data, nullptr);
}

TEST_F(ArticleLinesTest, ABodyOver20KilobytesIsKeptWhole) {
  std::vector<std::string> lines = {""};
  std::string expected = "\r";
  for (int i = 0; i < 400; ++i) {
    lines.push_back("line " + std::to_string(i) + std::string(60, '.'));
    expected += lines.back() + "\r";
  }
  lines.push_back(".");
  ASSERT_TRUE(take(lines));
  EXPECT_EQ(text(), expected + kOrigin);
  EXPECT_EQ(message.text.capacity % kInboundGrowStep, 0u);
  EXPECT_LT(message.text.capacity - message.text.length, kInboundGrowStep + 1);
}

}  // namespace
