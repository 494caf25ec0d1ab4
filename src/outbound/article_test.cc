#include "outbound/article.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cctype>
#include <cstring>
#include <random>
#include <string_view>
#include <string>
#include <vector>

#include "mime/charset.h"
#include "outbound/body_text.h"
#include "outbound/testing/outbound_test_support.h"
#include "settings/run_options.h"

namespace {

using outbound_testing::article_header_value;
using outbound_testing::bad_header_lines;
using outbound_testing::decode_utf8_words;

constexpr std::time_t k1997NewYearNoon = 852120000;  // 1997-01-01 12:00:00 UTC, a Wednesday
constexpr const char* kMessageId = "<MSGID_2=3A250=2F10_1a2b3c4d@fidonet.org>";

// Each line brings its own LF, so the block joins straight on to the Date line and one more LF
// makes the empty line that ends the header.
const std::string kMimeLines7bit =
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=UTF-8\n"
    "Content-Transfer-Encoding: 7bit\n";
const std::string kMimeLines8bit =
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=UTF-8\n"
    "Content-Transfer-Encoding: 8bit\n";

// The header starts all zero, so a short value is ended by the zero bytes after it. A value as
// long as its field or longer is cut to the field and leaves no zero byte, a case the reader of
// these fields must handle.
XMSG header_with(const std::string& from, const std::string& subject) {
  XMSG header{};
  std::memcpy(header.from, from.data(), std::min(from.size(), sizeof header.from));
  std::memcpy(header.subj, subject.data(), std::min(subject.size(), sizeof header.subj));
  return header;
}

// Settings and buffer are fresh for each test, but shared by the calls within one. A test
// therefore sets gateway, date_style or charset before it calls compose, and reads composed only
// after it.
struct ArticleTest : ::testing::Test {
  void SetUp() override {
    gateway.domain = "Gate.Example.ORG";
    gateway.origin = "Kelvo Test Gateway";
    // compose_article expects a buffer that already has room, so the reservation comes before the
    // first call.
    buffer_reserve(article, kExportBufferStep);
  }

  // Composes one message and returns a copy of the article, which stays valid when a later call
  // overwrites the buffer. The default stamp has no references and so stands for a message that is
  // not a reply.
  std::string compose(const XMSG& header, const std::string& text,
                      ArticleStamp stamp = {kMessageId, k1997NewYearNoon}) {
    // The text is passed with a zero byte behind it that the length does not count: "x\r" goes in
    // as length 2 with three bytes held.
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
            "Message-ID: <MSGID_2=3A250=2F10_1a2b3c4d@fidonet.org>\n"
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

// The addressee of a message to someone other than All, as FidoNet
// gateways write it.
TEST_F(ArticleTest, XCommentToNamesTheAddresseeButAll) {
  struct Case {
    std::string to;
    std::string line;  // "" for none
  } cases[] = {
      {"Sysop", "X-Comment-To: Sysop\n"},
      {"  Jane Doe  ", "X-Comment-To: Jane Doe\n"},
      {"Andr\xe9", "X-Comment-To: =?UTF-8?Q?Andr=C3=A9?=\n"},
      {"All", ""},
      {"ALL ", ""},
      {"", ""},
      {"Line\rbreak", "X-Comment-To: Line break\n"},
  };
  for (const Case& c : cases) {
    XMSG header = header_with("John", "Test");
    std::memcpy(header.to, c.to.data(), std::min(c.to.size(), sizeof header.to));
    std::string article = compose(header, "x\r");
    size_t at = article.find("X-Comment-To");
    if (c.line.empty()) {
      EXPECT_EQ(at, std::string::npos) << c.to;
      continue;
    }
    EXPECT_NE(article.find("\nSubject: Test\n" + c.line + "Organization: "), std::string::npos)
        << article;
    EXPECT_TRUE(bad_header_lines(article).empty()) << article;
  }
}

// A reply's References line follows its Message-ID whole, even where it is
// longer than a line of the line buffer.
TEST_F(ArticleTest, AReplyCarriesItsReferencesAfterTheMessageId) {
  std::string long_references;
  for (int i = 0; i < 9; ++i)
    long_references += "<" + std::to_string(i) + std::string(96, 'r') + "@x> ";
  long_references.pop_back();
  ASSERT_GT(long_references.size(), kComposedArticleLineSize);
  for (const std::string& references : {std::string("<a@b> <c@d>"), long_references}) {
    std::string article =
        compose(header_with("A", "Re: T"), "x\r", {kMessageId, k1997NewYearNoon, references});
    EXPECT_NE(article.find("\nMessage-ID: <MSGID_2=3A250=2F10_1a2b3c4d@fidonet.org>\n"
                           "References: " + references + "\nDate: "),
              std::string::npos)
        << article;
    EXPECT_TRUE(bad_header_lines(article).empty());
  }
  EXPECT_EQ(compose(header_with("A", "T"), "x\r").find("References"), std::string::npos);
}

TEST_F(ArticleTest, EmptyOriginLeavesOutOrganization) {
  gateway.origin.clear();
  std::string article_text = compose(header_with("a", "s"), "x\r");
  EXPECT_EQ(article_text.substr(0, article_text.find("\n\n") + 2),
            "Newsgroups: comp.test\n"
            "From: a@gate.example.org\n"
            "Subject: s\n"
            "Message-ID: <MSGID_2=3A250=2F10_1a2b3c4d@fidonet.org>\n"
            "Date: Wed, 01 Jan 1997 12:00:00 GMT\n" +
                kMimeLines7bit + "\n");
}

TEST_F(ArticleTest, TextOfOnlyATearLineGivesHeaderAndTwoEmptyLines) {
  // Nothing is sent from this text, so the two LFs after the MIME lines are the end of the header
  // and the closing empty line.
  std::string article_text = compose(header_with("a", "s"), "--- tear\r");
  EXPECT_EQ(article_text.substr(article_text.find("Date:")),
            "Date: Wed, 01 Jan 1997 12:00:00 GMT\n" + kMimeLines7bit + "\n\n");
}

TEST_F(ArticleTest, EachArticleReplacesThePrevious) {
  // The long article comes first so that leftovers would show: a second article that failed to
  // reset the length, or was read past its own end, would contain the run of x.
  compose(header_with("first", "one"), std::string(9000, 'x'));
  std::string second = compose(header_with("second", "two"), "short\r");
  EXPECT_EQ(second.find("Newsgroups: comp.test\nFrom: second@"), 0u);
  EXPECT_EQ(second.find("xxx"), std::string::npos);
  EXPECT_EQ(article.capacity, 12000u) << "buffers never shrink";
}

TEST_F(ArticleTest, FullFieldsAreReadToTheirEnd) {
  // 36 and 72 letters fill the two fields completely, so no zero byte ends them and reading must
  // stop at the field's size.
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
            "From: joe.approved.yes@gate.example.org\n"
            "Subject: Hi Approved: moderator  \n"
            "Organization: Org  Approved: org\n"
            "Message-ID: <MSGID_2=3A250=2F10_1a2b3c4d@fidonet.org>\n"
            "Date: Wed, 01 Jan 1997 12:00:00 GMT\n" +
                kMimeLines7bit);
  EXPECT_EQ(composed.from_address.find_first_of("\r\n"), std::string::npos);
}

TEST_F(ArticleTest, OverlongHeaderLineIsCutToTheLineBuffer) {
  // "a@" and the domain make 602 characters, cut to 255 before the From line is built.
  gateway.domain = std::string(600, 'd');
  std::string article_text = compose(header_with("a", "s"), "x\r");
  size_t start = 0;
  while (start < article_text.size()) {
    size_t end = article_text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    // The count includes the LF and leaves one byte of the line buffer for the zero byte: 511 at
    // most.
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
      {"  Leading", "x.org", "leading@x.org"},
      {"Two  Blanks", "x.org", "two.blanks@x.org"},
      {"", "Gate.ORG", "unknown@gate.org"},
      {"   ", "x.org", "unknown@x.org"},
      {"<>()[],;:\\\"", "x.org", "unknown@x.org"},
      {"Joe.User@Host.NET  ", "x.org", "joe.user@host.net"},
      {"a@b@c", "x.org", "a.b.c@x.org"},
      {"dr..who", "x.org", "dr.who@x.org"},
      {"john.smith.", "x.org", "john.smith@x.org"},
      {"smith,.john", "x.org", "smith.john@x.org"},
      {"bob:sysop", "x.org", "bob.sysop@x.org"},
      {".dot.start", "x.org", "dot.start@x.org"},
      {"dr..who@host.net", "x.org", "dr.who@host.net"},
      {"joe@host..net", "x.org", "joe.host.net@x.org"},
      {"@host.net", "x.org", "host.net@x.org"},
      {"joe@", "x.org", "joe@x.org"},
      {"O'Brien & Sons {ltd}", "x.org", "o'brien.&.sons.{ltd}@x.org"},
      {"Tab\tStays \t", "x.org", "tab.stays@x.org"},
      {"\xc4NDERUNG \xe9", "x.org", "nderung@x.org"},
      {"Joe", "bad\r.org\x7f", "joe@bad?.org?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(make_from_address(c.name, c.domain), c.address) << '"' << c.name << '"';
  }
}

// An RFC 5322 dot-atom, as both sides of the address must be: atext only, no
// leading, trailing or doubled dot.
bool is_dot_atom(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  if (text.find("..") != std::string_view::npos) return false;
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) &&
        std::string_view("!#$%&'*+-/=?^_`{|}~.").find(c) == std::string_view::npos)
      return false;
  return true;
}

TEST(MakeFromAddress, EveryNameGivesAValidAddrSpec) {
  std::mt19937 random(5322);
  for (int i = 0; i < 20000; ++i) {
    std::string name(random() % 40, ' ');
    for (char& c : name) c = static_cast<char>(random() % 2 ? " .@,;:<>\"()[]az\t"[random() % 16] : random());
    std::string address = make_from_address(name, "gate.example.org");
    size_t at = address.rfind('@');
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_TRUE(is_dot_atom(address.substr(0, at))) << '"' << name << "\" gives " << address;
    EXPECT_TRUE(is_dot_atom(address.substr(at + 1))) << '"' << name << "\" gives " << address;
    EXPECT_LE(at, kLocalPartMax) << address;
  }
}

// Sets the process's time zone for one scope and puts the old one back, so that local-time tests
// give the same result on any machine and leave later tests alone.
struct ScopedTimeZone {
  explicit ScopedTimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    had_value = old != nullptr;
    // The value is copied before setenv, which may invalidate the pointer that getenv returned.
    if (had_value) saved = old;
    setenv("TZ", zone, 1);
    // localtime_r need not look at TZ by itself, so the change has to be announced here and again
    // after restoring.
    tzset();
  }
  ~ScopedTimeZone() {
    if (had_value) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  // Tells an unset TZ from an empty one, which mean different things and must be restored
  // differently.
  bool had_value = false;
  std::string saved;
};

TEST(ArticleDate, NormalStyleIsUtcWithZone) {
  // A zone five hours behind UTC makes a mix-up of local time and UTC visible; the expected values
  // must not move with it.
  ScopedTimeZone zone("EST5");
  EXPECT_EQ(format_article_date(852120000, 'n'), "Wed, 01 Jan 1997 12:00:00 GMT");
  EXPECT_EQ(format_article_date(1735689599, 'n'), "Tue, 31 Dec 2024 23:59:59 GMT");
  EXPECT_EQ(format_article_date(951782400, 'n'), "Tue, 29 Feb 2000 00:00:00 GMT");
}

TEST(ArticleDate, ShortStyleIsLocalTimeWithoutZone) {
  ScopedTimeZone zone("EST5");
  // Noon UTC less five hours is 07:00. The day is padded with a blank, not a zero, which keeps the
  // value at 24 characters on the 1st as on the 31st.
  EXPECT_EQ(format_article_date(852120000, 's'), "Wed Jan  1 07:00:00 1997");
  EXPECT_EQ(format_article_date(1735689599, 's'), "Tue Dec 31 18:59:59 2024");
  EXPECT_EQ(format_article_date(852120000, 's').size(), 24u);
}

TEST_F(ArticleTest, ShortDateLineIsFollowedDirectlyByTheNextLine) {
  // With local time equal to UTC, the hour stays 12 in the short style.
  ScopedTimeZone zone("UTC0");
  date_style = 's';
  std::string article_text = compose(header_with("a", "s"), "x\r");
  // The value must carry no line end of its own, as the string of the C library's ctime does: a
  // second LF here would end the header early and push the MIME lines into the body.
  EXPECT_NE(article_text.find("\nDate: Wed Jan  1 12:00:00 1997\n" + kMimeLines7bit + "\nx\n\n"),
            std::string::npos);
}

// UTF-8 text as a message in `set` holds it.
std::string in_set(const std::string& utf8, const std::string& set) {
  return charset_convert(utf8, "UTF-8", set)->text;
}

// The first empty line ends the header, so any later ones belong to the body.
std::string body_of(const std::string& article) { return article.substr(article.find("\n\n") + 2); }

// A header field's value read back by the tests' own decoder; a word that
// does not hold whole characters fails the test.
std::string decoded_field(const std::string& article, const std::string& name) {
  std::optional<std::string> value = article_header_value(article, name);
  // A missing field gives a text that fails the caller's comparison and names the field.
  if (!value) return "(no " + name + ")";
  outbound_testing::DecodedValue decoded = decode_utf8_words(*value);
  EXPECT_EQ(decoded.faults, std::vector<std::string>{}) << name << ": " << *value;
  return decoded.text;
}

// Each case is a message in one set, its from-name, subject and text
// written here in UTF-8: the article says the same in UTF-8. In CP866
// 0x8D is the letter EN and in CP437 i with grave; in LATIN-1 it is the
// soft CR U+008D and ends a line.
TEST_F(ArticleTest, MessagesOfEachSetComeOutInUtf8) {
  struct SetCase {
    const char* set;
    std::string from, subject, text;
    std::string address, display_name, body;
  };
  const SetCase cases[] = {
      {"CP866", "Иван Петров", "Новости недели", "Новая строка, мир!\rЕщё одна.\r--- GoldED\r * Origin: Н (2:5020/1)\r",
       "ivan.petrov@gate.example.org", "Иван Петров", "Новая строка, мир!\nЕщё одна.\n\n"},
      {"CP437", "Jörg Müller", "Grüße aus München", "Größe: ì und é\r", "jorg.muller@gate.example.org",
       "Jörg Müller", "Größe: ì und é\n\n"},
      {"CP850", "José Peña", "Año nuevo", "¿Qué tal? Ñandú\r", "jose.pena@gate.example.org", "José Peña",
       "¿Qué tal? Ñandú\n\n"},
      {"KOI8-R", "Борис", "Тема", "Текст письма\r", "boris@gate.example.org", "Борис", "Текст письма\n\n"},
      {"LATIN-1", "François Café", "Ça va? Déjà vu", "Voilà\u008dsoft line\r", "francois.cafe@gate.example.org",
       "François Café", "Voilà\nsoft line\n\n"},
      {"UTF-8", "Zoë 中文", "Emoji 😀 ok", "Текст 中文 😀\r", "zoe.??@gate.example.org", "Zoë 中文",
       "Текст 中文 😀\n\n"},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(c.set);
    charset = c.set;
    std::string from = in_set(c.from, c.set), subject = in_set(c.subject, c.set);
    std::string article_text = compose(header_with(from, subject), in_set(c.text, c.set));
    EXPECT_EQ(bad_header_lines(article_text), std::vector<std::string>{});
    EXPECT_EQ(decoded_field(article_text, "From"), c.display_name + " <" + c.address + ">");
    EXPECT_EQ(composed.from_address, c.address);
    EXPECT_EQ(decoded_field(article_text, "Subject"), c.subject);
    EXPECT_EQ(body_of(article_text), c.body);
    EXPECT_EQ(article_header_value(article_text, "Content-Transfer-Encoding"), "8bit");
    EXPECT_EQ(article_header_value(article_text, "Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(article_header_value(article_text, "MIME-Version"), "1.0");
  }
  // Makes sure the cases above really contain the byte 0x8D. Were the text split into lines before
  // its conversion, these letters would be taken for line ends.
  EXPECT_NE(in_set("Новая", "CP866").find('\x8d'), std::string::npos);
  EXPECT_NE(in_set("ì", "CP437").find('\x8d'), std::string::npos);
}

TEST_F(ArticleTest, EncodedHeadersExactly) {
  // The Cyrillic name comes out in base64 and the mostly Latin subject below in Q form, where a
  // blank is an underscore and ü is its two UTF-8 bytes, =C3=BC. An ASCII subject stays as it is,
  // whatever the set.
  charset = "CP866";
  std::string article_text = compose(header_with(in_set("Иван Петров", "CP866"), "Re: test"), "x\r");
  EXPECT_NE(article_text.find("\nFrom: =?UTF-8?B?0JjQstCw0L0g0J/QtdGC0YDQvtCy?= <ivan.petrov@gate.example.org>\n"),
            std::string::npos)
      << article_text;
  EXPECT_NE(article_text.find("\nSubject: Re: test\n"), std::string::npos) << article_text;
  charset = "LATIN-1";
  // The literal is split after \xdf because the following e is a hex digit and would be read as
  // part of the escape.
  article_text = compose(header_with("a", "Gr\xfc\xdf" "e aus M\xfcnchen"), "x\r");
  EXPECT_NE(article_text.find("\nSubject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_M=C3=BCnchen?=\n"), std::string::npos)
      << article_text;
}

// Each case's Content-Transfer-Encoding follows the body that is sent,
// not the text after the tear line nor the header.
TEST_F(ArticleTest, SevenBitOnlyWhenTheSentBodyIsAscii) {
  struct EncodingCase {
    const char* name;
    std::string subject, text;
    const char* encoding;
  };
  // An 8-bit subject does not count because it is sent as an encoded word, which is ASCII. The
  // soft CR does not count because it has become an LF by the time the article goes out.
  const EncodingCase cases[] = {
      {"all ASCII", "s", "Plain.\r", "7bit"},
      {"an 8-bit letter in the body", "s", "caf\xe9\r", "8bit"},
      {"8-bit only after the tear line", "s", "Plain.\r--- x\r * Origin: Caf\xe9 (2:250/10)\r", "7bit"},
      {"8-bit only in the subject", "caf\xe9", "Plain.\r", "7bit"},
      {"the soft CR alone: a line end", "s", "a\x8d" "b\r", "7bit"},
  };
  for (const EncodingCase& c : cases) {
    std::string article_text = compose(header_with("a", c.subject), c.text);
    EXPECT_EQ(article_header_value(article_text, "Content-Transfer-Encoding"), c.encoding) << c.name;
  }
}

TEST_F(ArticleTest, ABlankSubjectBecomesNoSubject) {
  // Line breaks become blanks before the check, so "\r\n" counts as a blank subject just as two
  // blanks do.
  for (std::string subject : {"", " ", "  \t ", "\r\n", " \r"}) {
    std::string article_text = compose(header_with("a", subject), "x\r");
    EXPECT_EQ(article_header_value(article_text, "Subject"), kNoSubject) << '"' << subject << '"';
  }
  EXPECT_EQ(article_header_value(compose(header_with("a", " x "), "x\r"), "Subject"), "x ")
      << "a subject with a word keeps its blanks";
}

// Texts with no line before the tear line: the body is the closing empty
// line, which servers take.
TEST_F(ArticleTest, AnEmptyTextGivesABlankLine) {
  for (std::string text : {std::string(), std::string("--- tear\r * Origin: x (1:2/3)\r")}) {
    EXPECT_EQ(body_of(compose(header_with("a", "s"), text)), "\n") << text;
  }
}

TEST_F(ArticleTest, ANonAsciiNameWithAnAtIsAnAddressAlone) {
  // The ö is taken down to o, but the '@' means no display name and no gateway domain is added.
  std::string article_text = compose(header_with("J\xf6rg@Example.DE", "s"), "x\r");
  EXPECT_EQ(article_header_value(article_text, "From"), "jorg@example.de");
}

TEST_F(ArticleTest, OrganizationIsEncodedFromUtf8OrTheMessageSet) {
  // The first origin is valid UTF-8 and is taken as such, though the message is in LATIN-1; read
  // in that set, its é would come out as two letters. In the second, 0xE9 before a blank is not
  // UTF-8, so the message's set applies.
  for (std::string origin : {std::string("Caf\xc3\xa9 Kelvo"), std::string("Caf\xe9 Kelvo")}) {
    gateway.origin = origin;
    std::string article_text = compose(header_with("a", "s"), "x\r");
    EXPECT_EQ(bad_header_lines(article_text), std::vector<std::string>{});
    EXPECT_EQ(decoded_field(article_text, "Organization"), "Café Kelvo") << origin;
  }
}

// Invariant: whatever bytes fill the fields in whatever set, every header
// line is printable ASCII within 998 bytes, every encoded word holds whole
// characters, and the fields decode to the set's reading of the bytes.
TEST_F(ArticleTest, AnyFieldBytesInAnySetGiveSoundHeaders) {
  // A fixed seed gives the same bytes on each run, so a failing round can be repeated.
  unsigned seed = 2024;
  for (const char* set : {"CP866", "CP437", "CP850", "KOI8-R", "LATIN-1", "UTF-8"}) {
    charset = set;
    for (int round = 0; round < 40; ++round) {
      std::string from, subject;
      for (size_t i = 0; i < sizeof(XMSG{}.from); ++i) {
        seed = seed * 1103515245 + 12345;
        // Even rounds use only 0x80 to 0xFF, odd rounds 32 to 255, which mixes in ASCII, blanks
        // and '@'. Zero never occurs, as it would end the field early. The shift takes the
        // generator's higher bits, since its lowest ones repeat after a few steps.
        from += static_cast<char>(round % 2 == 0 ? 0x80 + (seed >> 16) % 0x80 : 32 + (seed >> 16) % 224);
      }
      for (size_t i = 0; i < sizeof(XMSG{}.subj); ++i) {
        seed = seed * 1103515245 + 12345;
        subject += static_cast<char>(round % 2 == 0 ? 0x80 + (seed >> 16) % 0x80 : 32 + (seed >> 16) % 224);
      }
      SCOPED_TRACE(std::string(set) + " round " + std::to_string(round));
      std::string article_text = compose(header_with(from, subject), "x\r");
      EXPECT_EQ(bad_header_lines(article_text), std::vector<std::string>{});
      EXPECT_EQ(decoded_field(article_text, "Subject"), charset_to_utf8(subject, set).text);
      // Trailing blanks are dropped here because neither the address nor the display name keeps
      // them; the subject above is compared with its blanks.
      std::string name = charset_to_utf8(from, set).text;
      while (!name.empty() && name.back() == ' ') name.pop_back();
      std::string from_field = decoded_field(article_text, "From");
      if (charset_is_ascii(name) || name.find('@') != std::string::npos) {
        EXPECT_EQ(from_field, composed.from_address);
      } else {
        // The name holds a non-ASCII character in this branch, so a character other than a blank
        // is always found.
        EXPECT_EQ(from_field, name.substr(name.find_first_not_of(' ')) + " <" + composed.from_address + ">");
      }
      EXPECT_TRUE(charset_is_ascii(composed.from_address)) << composed.from_address;
    }
  }
}

}  // namespace
