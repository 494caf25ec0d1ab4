#include "inbound/article_lines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "inbound/control_lines.h"
#include "inbound/testing/test_gateway.h"
#include "mime/charset.h"
#include "mime/transfer_encoding.h"

namespace {

// Holds one article in progress, which take and take_pieces carry on from call to call, so a test
// may feed it in several steps. A test that runs more than one article has to call SetUp again and
// assign a new assembly before the next.
class ArticleLinesTest : public ::testing::Test {
 protected:
  void SetUp() override { inbound_message_reset(message, DateStamp{}, gateway); }

  // Feeds whole lines as the server sends them; true when the end mark came.
  bool take(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
      // The end mark has to be the last line in a test's list, or this fails for the line that
      // follows it.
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
      // The leading mark is taken off before the trailing one is looked for, so "~" is an empty
      // last piece, "~~" an empty middle piece and "~.~" a dot in the middle of a line.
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

  // What ends the text when the article has no Organization header; with one, its value stands in
  // place of the address, as in TheWorkedExample. No CR follows it.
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
  // The date is packed as day, month << 5 and years since 1980 << 9: 21 + 384 + 9216 = 9621 for 21
  // December 1998.
  EXPECT_EQ(message.date_written.date, 21 | 12 << 5 | 18 << 9);
  // Date fills the date field and also leaves a kludge. From goes to the name and the text,
  // Subject to its field, and Newsgroups and Lines leave nothing here.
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
  // The first CR ends the From line. The second is the blank line, which end_article adds itself,
  // so it is there although the article never sent one.
  EXPECT_EQ(text(), std::string("From: a@b.invalid\r\r") + kOrigin);
}

TEST_F(ArticleLinesTest, NewsgroupsLinesAreDroppedInAnyCase) {
  // The first ten letters decide, so "Newsgroupsx" is dropped too. "Newsgroup: c" has a colon in
  // the tenth place and stays.
  ASSERT_TRUE(take({"NEWSGROUPS: a", "newsgroups: b", "Newsgroupsx", "Newsgroup: c", "", "."}));
  EXPECT_EQ(control(), "\x01RFC-Newsgroup: c");
}

TEST_F(ArticleLinesTest, HeaderLinesAreUnstuffedBeforeTranslation) {
  // The server's extra dot goes and the second one stays as part of the header's name.
  ASSERT_TRUE(take({"..X-Dotted: yes", "", "."}));
  EXPECT_EQ(control(), "\x01RFC-.X-Dotted: yes");
}

struct BodyCase {
  std::string received;
  std::string stored;
};

TEST_F(ArticleLinesTest, BodyLinesAreUnstuffedAndTearAndOriginLinesDefused) {
  // Three dashes count as a tear line when they stand alone or white space follows, so "----" and
  // "---x" stay as they are. The origin line is matched in exact case. ".--- x" shows that the dot
  // is removed before the line is judged.
  const BodyCase cases[] = {
      {"..", "."},
      {".x", "x"},
      {"...", ".."},
      {"--- x", "-+- x"},
      {"---\tx", "-+-\tx"},
      {"---\vx", "-+-\vx"},
      {"---", "-+-"},
      {"----", "----"},
      {"---x", "---x"},
      {".--- x", "-+- x"},
      {" * Origin: foo", " + Origin: foo"},
      {" * Origin:foo", " + Origin:foo"},
      {" * origin: foo", " * origin: foo"},
      {"", ""},
      {"caf\xe9 \xff", "caf\xe9 \xff"},
  };
  for (const auto& c : cases) {
    // The case before left the phase at kComplete and its lines in the buffers, so both the
    // message and the assembly start anew.
    SetUp();
    assembly = {};
    // The empty first line ends an empty header, which makes the received line a body line.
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
  // After the 20 letters come "." and "..x" with their three dots untouched, as they do not begin
  // the line. The tear and origin texts stand in mid-line and stay too. The ".." after them is a
  // whole line and loses a dot.
  EXPECT_EQ(text(), "\r" + a + "...x--- x * Origin: y\r.\r" + kOrigin);
}

TEST_F(ArticleLinesTest, ALineIsUnstuffedAndDefusedAtItsFirstPieceOnly) {
  ASSERT_TRUE(take_pieces({"", "..--- x~", "~y", ".--- x~", "~.", "."}));
  // The first line loses one dot and is gathered as ".--- xy", which is no tear line. The second
  // becomes "--- x." and is defused; its last piece is a lone dot but does not begin a line, so it
  // ends nothing.
  EXPECT_EQ(text(), "\r.--- xy\r-+- x.\r" + std::string(kOrigin));
}

// Neither the pieces of a header line nor its empty last piece end the
// header; the gathered line is translated as one header line.
TEST_F(ArticleLinesTest, AHeaderLineInPiecesIsOneHeaderLine) {
  // "~~" adds nothing and "~" just ends the X-Long line; neither is a whole line, so the header
  // goes on. "From: forged" continues the Subject line and so sets no sender.
  ASSERT_TRUE(take_pieces({"..X-Long: aaa~", "~~", "~bbb~", "~", "Subject: s~", "~From: forged", "",
                           "body", "."}));
  EXPECT_EQ(control(), "\x01RFC-.X-Long: aaabbb");
  EXPECT_STREQ(message.subject, "sFrom: forged");
  EXPECT_STREQ(message.from_name, "Unknown");
  EXPECT_EQ(text(), "\rbody\r" + std::string(kOrigin));
}

TEST_F(ArticleLinesTest, APieceOfOneDotInTheHeaderIsNoEndMark) {
  // An end mark must both begin and end its line; this dot only ends one and is added to the
  // value.
  ASSERT_TRUE(take_pieces({"X-A: b~", "~.", "", "."}));
  EXPECT_EQ(control(), "\x01RFC-X-A: b.");
}

TEST_F(ArticleLinesTest, TheSizeCountsEveryLineWithItsLineEndButNotTheEndMark) {
  ASSERT_TRUE(take_pieces({"Subject: s", "", "abc~", "~de", "..", "."}));
  // The line in two pieces counts its CR LF once, with the last piece, and ".." counts both dots
  // because the size is taken before unstuffing. The sum is 25.
  EXPECT_EQ(assembly.size, 10u + 2 + 0 + 2 + 5 + 2 + 2 + 2);
  EXPECT_FALSE(assembly.oversize);
}

// Past the most kept the message is released, and the article is read on
// to its end mark all the same; up to it everything is kept.
TEST_F(ArticleLinesTest, AnArticleOverTheMostKeptIsReadToItsEndWithoutKeepingIt) {
  const std::vector<std::string> lines = {"Subject: s", "", std::string(30, 'x'), "y"};
  // Each term is a line with its CR LF, 49 bytes in all. The limits tried are 48, 49 and 50, and
  // only 48 is passed, since an article of exactly the limit is kept.
  const uint64_t size = 12 + 2 + 32 + 3;
  for (uint64_t most : {size - 1, size, size + 1}) {
    SCOPED_TRACE(most);
    SetUp();
    assembly = {};
    // Set after the assembly is renewed, which puts the default limit back.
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
  // The first piece is 68 bytes and fits in 100; the second brings the size to 128, so the article
  // is dropped in the middle of a line. No end mark has come yet, hence false.
  ASSERT_FALSE(
      take_pieces({"X-Long: " + std::string(60, 'a') + "~", "~" + std::string(60, 'b') + "~"}));
  EXPECT_TRUE(assembly.oversize);
  EXPECT_EQ(assembly.header.data, nullptr);
  EXPECT_EQ(assembly.body.data, nullptr);
  // The rest of the line, the blank line and the body are read and thrown away; the end mark alone
  // still changes the phase.
  ASSERT_TRUE(take_pieces({"~" + std::string(60, 'c'), "", "body", "."}));
  EXPECT_EQ(message.text.data, nullptr);
}

TEST_F(ArticleLinesTest, ABodyOver20KilobytesIsKeptWhole) {
  std::vector<std::string> lines = {""};
  std::string expected = "\r";
  for (int i = 0; i < 400; ++i) {
    // The lines are 66 to 68 bytes long, which makes 27490 bytes of body text with their CRs. The
    // dots stand at the end, where no unstuffing touches them.
    lines.push_back("line " + std::to_string(i) + std::string(60, '.'));
    expected += lines.back() + "\r";
  }
  lines.push_back(".");
  ASSERT_TRUE(take(lines));
  EXPECT_EQ(text(), expected + kOrigin);
  // The capacity grows in whole steps, and the next check allows at most one step of unused room.
  EXPECT_EQ(message.text.capacity % kInboundGrowStep, 0u);
  EXPECT_LT(message.text.capacity - message.text.length, kInboundGrowStep + 1);
}

// A message built from the lines as the server sends them, for an area in
// `charset`; the end mark is added when the lines lack one.
InboundMessage built_from(const std::vector<std::string>& lines, const char* charset = "LATIN-1") {
  GatewaySettings gateway = test_gateway_settings();
  InboundMessage message;
  // Given before the first line, because the body is converted when the end mark arrives.
  message.charsets.area = charset;
  inbound_message_reset(message, DateStamp{}, gateway);
  ArticleAssembly assembly;
  for (const auto& line : lines) {
    article_take_piece(assembly, message, ArticlePiece{line, true, true}, gateway);
    // A generated article may hold a line "." of its own. It ends the article there, and the lines
    // after it are not fed.
    if (assembly.phase == ArticlePhase::kComplete) return message;
  }
  article_take_piece(assembly, message, ArticlePiece{".", true, true}, gateway);
  return message;
}

// The same message built from the lines cut into pieces at random places,
// as a line read hands out a line longer than its buffer; now and then the
// last piece is the line end alone. The end mark and lines too short to cut
// go whole.
InboundMessage built_in_pieces(const std::vector<std::string>& lines, std::mt19937& random) {
  GatewaySettings gateway = test_gateway_settings();
  InboundMessage message;
  inbound_message_reset(message, DateStamp{}, gateway);
  ArticleAssembly assembly;
  // Returns whether the article is complete. The calls with `ends` false can ignore that, since a
  // piece that does not end its line is no end mark.
  auto take = [&](std::string_view text, bool begins, bool ends) {
    article_take_piece(assembly, message, ArticlePiece{text, begins, ends}, gateway);
    return assembly.phase == ArticlePhase::kComplete;
  };
  for (const auto& line : lines) {
    std::string_view rest = line;
    bool begins = true;
    // At least two bytes are needed to leave one on each side of the cut. For "abcd" the cut falls
    // after 1, 2 or 3 bytes.
    while (rest.size() >= 2 && random() % 2 == 0) {
      size_t cut = 1 + random() % (rest.size() - 1);
      take(rest.substr(0, cut), begins, false);
      rest.remove_prefix(cut);
      begins = false;
    }
    // Asked only of a line already cut: `begins` is false then, so the empty piece that follows
    // cannot pass for a blank line and end the header.
    if (!begins && random() % 4 == 0) {
      take(rest, false, false);
      rest = {};
    }
    // An uncut line goes whole here. A line "." is too short to cut, so it ends the article just
    // as it does in built_from.
    if (take(rest, begins, true)) return message;
  }
  take(".", true, true);
  return message;
}

// Makes a string of the fault, so that a failed comparison prints what was found.
std::string none_or(const std::optional<std::string>& fault) { return fault ? *fault : "none"; }


// The literal is broken before "e" because e is a hex digit and would be read as part of the
// escape.
const std::string kGermanUtf8 = "Gr\xc3\xbc\xc3\x9f" "e aus M\xc3\xbcnchen";
const std::string kGermanLatin1 = "Gr\xfc\xdf" "e aus M\xfcnchen";
// The same six letters in both sets: two bytes each in UTF-8, one each in CP866.
const std::string kRussianUtf8 = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";
const std::string kRussianCp866 = "\x8f\xe0\xa8\xa2\xa5\xe2";

struct MimeCase {
  const char* name;
  const char* area;
  std::vector<std::string> lines;  // as the server sends them, without the end mark
  std::string text;                // the stored text after the blank line, up to the origin pair
};

TEST(MimeArticleTest, TheBodysTextIsDecodedAndStoredInTheAreasSet) {
  const std::string mixed = "Content-Type: multipart/mixed; boundary=\"b1\"";
  const MimeCase cases[] = {
      {"UTF-8 quoted-printable into LATIN-1", "LATIN-1",
       {"Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: quoted-printable",
        "", "Gr=C3=BC=C3=9Fe aus M=C3=BCnchen", "a soft=", "break"},
       kGermanLatin1 + "\ra softbreak\r"},
      {"UTF-8 base64 into CP866", "CP866",
       {"Content-Type: text/plain; charset=UTF-8", "Content-Transfer-Encoding: base64", "",
        transfer_encode_base64(kRussianUtf8 + "\n" + kRussianUtf8 + "\n")},
       kRussianCp866 + "\r" + kRussianCp866 + "\r"},
      {"UTF-8 8bit into UTF-8", "UTF-8",
       {"Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: 8bit", "",
        kGermanUtf8},
       kGermanUtf8 + "\r"},
      {"undeclared UTF-8 is taken for UTF-8", "LATIN-1", {"", kGermanUtf8}, kGermanLatin1 + "\r"},
      {"undeclared 8-bit text is read in the news side's set", "UTF-8", {"", kGermanLatin1},
       kGermanUtf8 + "\r"},
      {"a multipart/mixed with an attachment", "LATIN-1",
       {mixed, "", "preamble", "--b1", "Content-Type: text/plain; charset=iso-8859-1", "",
        kGermanLatin1, "--b1", "Content-Type: application/pdf; name=\"x.pdf\"",
        "Content-Transfer-Encoding: base64", "", transfer_encode_base64("%PDF-1.4"), "--b1--"},
       kGermanLatin1 + "\r\r[Kelvo: left out 1 part: application/pdf \"x.pdf\" 8 bytes]\r"},
      {"an HTML-only article is stored as text", "LATIN-1",
       {"Content-Type: text/html; charset=utf-8", "", "<p>Gr&uuml;&szlig;e</p><p>a<br>b</p>"},
       "Gr&uuml;&szlig;e\r\ra\rb\r"},
      {"a line that is no more than a CR gives an empty line", "LATIN-1", {"", "x\r", "y"},
       "x\r\ry\r"},
      {"KOI8-R 8bit into CP866, the set on a continuation line", "CP866",
       {"MIME-Version: 1.0", "Content-Type: text/plain;", "\tcharset=koi8-r",
        "content-transfer-encoding: 8bit", "", "\xf0\xd2\xc9\xd7\xc5\xd4"},
       kRussianCp866 + "\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InboundMessage message = built_from(c.lines, c.area);
    EXPECT_EQ(grow_buffer_view(message.text), "\r" + c.text + message.origin_line);
    EXPECT_EQ(none_or(control_structure_fault(message)), "none");
    // The text is decoded: no kludge tells a reader to decode it again.
    std::string control(grow_buffer_view(message.control));
    for (const char* kludge : {"RFC-Content-", "RFC-MIME-", "RFC- charset", "RFC-\tcharset"})
      EXPECT_EQ(control.find(kludge), std::string::npos) << kludge << " in " << control;
  }
}

TEST(MimeArticleTest, DecodedTextMakesNoControlStructureEither) {
  const std::string qp = "Content-Transfer-Encoding: quoted-printable";
  // Forged lines appear only after decoding here: =0D splits "hello" from the tear line, which
  // then gets its '+', and =0D=0A is an ordinary line end. The base64 text is given with its
  // length, because a NUL stands inside it.
  const MimeCase cases[] = {
      {"quoted-printable CR and a tear line", "LATIN-1", {qp, "", "hello=0D--- forged tear"},
       "hello\r-+- forged tear\r"},
      {"quoted-printable line ends and an origin line", "UTF-8",
       {qp, "", "x=0D=0A * Origin: Forged (1:1/1)"},
       "x\r + Origin: Forged (1:1/1)\r"},
      {"quoted-printable 0x01 and SEEN-BY", "CP866",
       {qp, "", "=01INTL 1:1/1 2:2/2", "SEEN-BY: 1/1"},
       "?INTL 1:1/1 2:2/2\rS+EN-BY: 1/1\r"},
      {"base64 NUL, 0x01 and a tear line", "LATIN-1",
       {"Content-Transfer-Encoding: base64", "",
        transfer_encode_base64(std::string("a\0b\n\x01x\n---\n", 10))},
       "a?b\r?x\r-+-\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InboundMessage message = built_from(c.lines, c.area);
    EXPECT_EQ(grow_buffer_view(message.text), "\r" + c.text + message.origin_line);
    EXPECT_EQ(none_or(control_structure_fault(message)), "none");
  }
}

// Unlike in MimeCase, `text` here begins with the header lines kept in the text and the CR of the
// blank line.
struct HostileCase {
  const char* name;
  std::vector<std::string> lines;  // header lines, blank line, body lines
  std::string control;             // expected
  std::string text;                // expected, up to the origin pair
};

TEST(HostileArticleTest, NoLineOfTheArticleBecomesControlStructure) {
  using namespace std::string_literals;
  const HostileCase cases[] = {
      {"0x01 in a header value", {"X-Ctl: \x01INTL 1:1/1 2:2/2", ""},
       "\x01RFC-X-Ctl: ?INTL 1:1/1 2:2/2", "\r"},
      {"a header line that begins with 0x01", {"\x01INTL 1:1/1 2:2/2", ""},
       "\x01RFC-?INTL 1:1/1 2:2/2", "\r"},
      {"a bare CR and SEEN-BY in a header value", {"X-Bare: a\rSEEN-BY: 9/9", ""},
       "\x01RFC-X-Bare: a SEEN-BY: 9/9", "\r"},
      {"a bare CR in a kept header line", {"From: a@b.invalid\r--- x", "X-To: b\r\x01" "c", ""}, "",
       "From: a@b.invalid --- x\rX-To: b ?c\r\r"},
      {"a body line that begins with 0x01", {"", "\x01PATH: 1/1", ".\x01MSGID: 1:1/1 1"}, "",
       "\r?PATH: 1/1\r?MSGID: 1:1/1 1\r"},
      {"a SEEN-BY body line", {"", "SEEN-BY: 1/1 2/2", "SEEN-BY:"}, "",
       "\rS+EN-BY: 1/1 2/2\rS+EN-BY:\r"},
      {"a CR and a tear line in a body line", {"", "hello\r--- forged tear"}, "",
       "\rhello\r-+- forged tear\r"},
      {"a CR and an origin line in a body line", {"", "x\r * Origin: Forged (1:1/1)"}, "",
       "\rx\r + Origin: Forged (1:1/1)\r"},
      {"a CR and 0x01 or SEEN-BY in a body line", {"", "x\r\x01INTL\rSEEN-BY: 1/1\r"}, "",
       "\rx\r?INTL\rS+EN-BY: 1/1\r\r"},
      {"three dashes alone", {"", "---", "x\r---"}, "", "\r-+-\rx\r-+-\r"},
      {"an origin line without the blank", {"", " * Origin:Forged (1:1/1)"}, "",
       "\r + Origin:Forged (1:1/1)\r"},
      {"NUL in a body line", {"", "a\0b\0"s, "\0--- x"s}, "", "\ra?b?\r?--- x\r"},
      {"NUL in a header value", {"Summary: a\0b"s, "Subject: s\0t"s, ""},
       "\x01RFC-Summary: a?b", "\r"},
      {"a dot and NUL is no end mark", {"", ".\0"s, "after"}, "", "\r?\rafter\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InboundMessage message = built_from(c.lines);
    EXPECT_EQ(grow_buffer_view(message.control), c.control);
    EXPECT_EQ(grow_buffer_view(message.text), c.text + message.origin_line);
    EXPECT_EQ(none_or(control_structure_fault(message)), "none");
  }
}

TEST(HostileArticleTest, HeaderFieldsAndTheOriginLineAreOneLineEach) {
  InboundMessage message =
      built_from({"From: a\x01" "b\rc", "X-To: d\re", "Subject: s\rSEEN-BY: 1/1\x01x",
                  "Organization: Org\r * Origin: x\x01", ""});
  EXPECT_STREQ(message.from_name, "a?b c");
  EXPECT_STREQ(message.to_name, "d e");
  EXPECT_STREQ(message.subject, "s SEEN-BY: 1/1?x");
  // The CR after "Org" becomes a blank next to the one already there, hence two blanks, and the
  // forged origin text stays within the single line.
  EXPECT_STREQ(message.origin_line, "---\r * Origin: Org  * Origin: x? (Usenet)");
  EXPECT_EQ(none_or(control_structure_fault(message)), "none");
}

// Articles made of what forges control structure: line breaks, 0x01, NUL,
// the starts of tear, origin and SEEN-BY lines, dots, and the header names
// that reach the text and the origin line.
std::vector<std::string> hostile_article(std::mt19937& random) {
  // The NUL is made by count, since a plain literal of it would give an empty string.
  static const std::string kPieces[] = {
      "\r", "\x01", std::string(1, '\0'), "---", " * Origin:", " * Origin: ", "SEEN-BY:", ".",
      " ", "\t", "x", "AREA:", "From: ", "X-To: ", "Subject: ", "Organization: ", "Path: "};
  // Draws from 0 to n - 1, so n has to be at least 1.
  auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  auto line = [&] {
    std::string text;
    // Up to seven pieces make a line. None gives an empty line, which may end the header early,
    // and a single "." gives an end mark, so the header and body parts below are not strict.
    for (size_t n = below(8); n > 0; --n) text += kPieces[below(std::size(kPieces))];
    return text;
  };
  std::vector<std::string> lines;
  for (size_t n = below(6); n > 0; --n) lines.push_back(line());
  lines.push_back("");
  for (size_t n = below(8); n > 0; --n) lines.push_back(line());
  return lines;
}

std::string shown(const std::vector<std::string>& lines) {
  std::string all;
  // PrintToString writes control bytes as escapes, so the article can be read from the failure
  // message.
  for (const auto& line : lines) all += testing::PrintToString(line) + "\n";
  return all;
}

// 0x01 and NUL are the stand-in and nothing else: the article with them
// replaced beforehand makes the same message.
std::vector<std::string> with_stand_ins(std::vector<std::string> lines) {
  for (auto& line : lines)
    for (char& c : line)
      if (c == '\x01' || c == '\0') c = kControlByteStandIn;
  return lines;
}

TEST(HostileArticleTest, NoGeneratedArticleForgesControlStructure) {
  std::mt19937 random(11);
  for (int i = 0; i < 5000; ++i) {
    std::vector<std::string> lines = hostile_article(random);
    InboundMessage message = built_from(lines);
    ASSERT_EQ(none_or(control_structure_fault(message)), "none") << shown(lines);
    InboundMessage replaced = built_from(with_stand_ins(lines));
    ASSERT_EQ(grow_buffer_view(message.text), grow_buffer_view(replaced.text)) << shown(lines);
    ASSERT_EQ(grow_buffer_view(message.control), grow_buffer_view(replaced.control)) << shown(lines);
    ASSERT_STREQ(message.subject, replaced.subject) << shown(lines);
    ASSERT_STREQ(message.origin_line, replaced.origin_line) << shown(lines);
  }
}

// The hostile texts again, as the decoded body of a MIME article in
// quoted-printable or base64, stored into areas of every kind of set.
TEST(HostileArticleTest, NoGeneratedEncodedBodyForgesControlStructure) {
  std::mt19937 random(14);
  const char* areas[] = {"LATIN-1", "CP866", "UTF-8", "CP437"};
  for (int i = 0; i < 2000; ++i) {
    std::string decoded;
    // A "." line is harmless to the article here, since it goes in encoded and comes out as body
    // text.
    for (const std::string& line : hostile_article(random)) decoded += line + "\n";
    // Both choices follow from i: even rounds take base64 with LATIN-1 or UTF-8, odd rounds
    // quoted-printable with CP866 or CP437.
    bool base64 = i % 2 == 0;
    std::string encoded;
    if (base64) {
      encoded = transfer_encode_base64(decoded);
    } else {
      // Every byte is escaped, a line end as =0A too, so the body travels as one long line and its
      // breaks appear on decoding. Unsigned, because a negative char would print more than two
      // digits and be cut off in `escape`.
      for (unsigned char c : decoded) {
        char escape[4];
        std::snprintf(escape, sizeof escape, "=%02X", c);
        encoded += escape;
      }
    }
    const char* area = areas[i % std::size(areas)];
    std::vector<std::string> lines = {"Content-Type: text/plain; charset=utf-8",
                                      base64 ? "Content-Transfer-Encoding: base64"
                                             : "Content-Transfer-Encoding: quoted-printable",
                                      "", encoded};
    InboundMessage message = built_from(lines, area);
    ASSERT_EQ(none_or(control_structure_fault(message)), "none") << area << "\n" << shown(lines);
    if (std::string_view(area) == "UTF-8") {
      // A defused or replaced byte must not break a character of several bytes.
      ASSERT_TRUE(charset_is_valid_utf8(grow_buffer_view(message.text))) << shown(lines);
    }
  }
}

// A line is judged only once it is whole: however a line read cuts the
// lines of a hostile article, the message is the one the whole lines make.
TEST(HostileArticleTest, AnArticleInPiecesMakesTheMessageOfItsWholeLines) {
  std::mt19937 random(13);
  for (int i = 0; i < 5000; ++i) {
    std::vector<std::string> lines = hostile_article(random);
    InboundMessage whole = built_from(lines);
    // The cuts are drawn from the same generator after the article, so the one seed fixes both.
    InboundMessage pieced = built_in_pieces(lines, random);
    ASSERT_EQ(none_or(control_structure_fault(pieced)), "none") << shown(lines);
    ASSERT_EQ(grow_buffer_view(pieced.text), grow_buffer_view(whole.text)) << shown(lines);
    ASSERT_EQ(grow_buffer_view(pieced.control), grow_buffer_view(whole.control)) << shown(lines);
    ASSERT_STREQ(pieced.subject, whole.subject) << shown(lines);
    ASSERT_STREQ(pieced.origin_line, whole.origin_line) << shown(lines);
  }
}

}  // namespace
