#include "inbound/header_translate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inbound/testing/test_gateway.h"

namespace {

class HeaderTranslateTest : public ::testing::Test {
 protected:
  // Supplies the starting values that tests rely on when a line must leave a field alone, such as
  // the sender "Unknown" and the empty subject. Tests for other character sets overwrite
  // message.charsets after this has run.
  void SetUp() override { inbound_message_reset(message, DateStamp{0x1111, 0x2222}, gateway); }

  std::string text() const { return std::string(grow_buffer_view(message.text)); }
  std::string control() const { return std::string(grow_buffer_view(message.control)); }

  // Its origin limit decides where the Organization tests expect the cut: 49 bytes of the
  // organization's text.
  GatewaySettings gateway = test_gateway_settings();
  InboundMessage message;
};

// The kludges of a control text, without their 0x01 and "RFC-".
std::vector<std::string> kludges_of(const std::string& control) {
  std::vector<std::string> result;
  size_t at = 0;
  while (at < control.size()) {
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value, which does not
    // compile in a function that returns a vector.
    EXPECT_EQ(control.compare(at, 5, "\x01RFC-"), 0) << control;
    // The search starts one past the current 0x01, so it finds the next kludge and the loop moves
    // on each time. This relies on no value holding a 0x01 itself, which callers of
    // translate_header must ensure.
    size_t next = control.find('\x01', at + 1);
    if (next == std::string::npos) next = control.size();
    // Five bytes are skipped: the 0x01 and the four of "RFC-". The piece keeps the header name
    // with its colon, the space and the value.
    result.push_back(control.substr(at + 5, next - at - 5));
    at = next;
  }
  return result;
}

struct NameCase {
  std::string line;
  std::string expected;
};

// A value shorter than the 36-byte field is taken whole. A longer one gives the text in
// parentheses, else the text in angle brackets, else its own start, and the result is cut to 35
// bytes. A missing closing bracket means the name runs to the end of the line. Trailing blanks are
// removed from the field, but a trailing tab stays.
TEST_F(HeaderTranslateTest, ExtractNameTakesShortValuesWholeAndPicksFromLongOnes) {
  // With 45 characters the address alone is over the field's width, so each row built on it takes
  // the path for long values.
  const std::string long_address = "john.doe@a-rather-long-domain.example.invalid";
  const NameCase cases[] = {
      {"From: jdoe (John Doe)", "jdoe (John Doe)"},
      {"From: \"Doe, John\" <jd@x.invalid>", "\"Doe, John\" <jd@x.invalid>"},
      {"From: " + long_address + " (John Doe)", "John Doe"},
      {"From: John Doe <" + long_address + ">", long_address.substr(0, 35)},
      {"From: " + long_address + "-no-brackets", long_address.substr(0, 35)},
      {"From: " + long_address + " (A full name that has no end at all", "A full name that has no end at all"},
      {"From: " + long_address + " (A full name that has no closing paren", std::string("A full name that has no closing paren").substr(0, 35)},
      {"From: " + long_address + " <short@x", "short@x"},
      {"From: " + long_address + " (John Doe   )", "John Doe"},
      {"From: jdoe   ", "jdoe"},
      {"From:      ", ""},
      {"From: jdoe\t", "jdoe\t"},
      {"From:jdoe", "jdoe"},
      {"no colon here", "no colon here"},
      // 35 characters fit whole; at 36 the parentheses are looked for.
      {"From: " + std::string(28, 'a') + " (Name)", std::string(28, 'a') + " (Name)"},
      {"From: " + std::string(29, 'a') + " (Name)", "Name"},
  };
  for (const auto& c : cases) {
    // extract_name appends the line to the message text, so without a reset the text would still
    // hold the lines of earlier rows.
    inbound_message_reset(message, DateStamp{}, gateway);
    extract_name(message.from_name, kFromNameSize, c.line, message);
    EXPECT_EQ(std::string(message.from_name), c.expected) << c.line;
    EXPECT_EQ(text(), c.line + "\r") << c.line;
  }
}

// FidoNet gateways name the addressee in X-Comment-To.
TEST_F(HeaderTranslateTest, XCommentToFillsTheToNameAsXToDoes) {
  translate_header("X-Comment-To: Sysop of 2:250/10", message, gateway);
  EXPECT_STREQ(message.to_name, "Sysop of 2:250/10");
  EXPECT_EQ(text(), "X-Comment-To: Sysop of 2:250/10\r");
  EXPECT_EQ(control(), "");
}

TEST_F(HeaderTranslateTest, TheMimeFieldsOfTheDecodedTextMakeNoKludge) {
  for (const char* line : {"Content-Type: text/plain; charset=koi8-r", "MIME-Version: 1.0",
                           "Content-Transfer-Encoding: quoted-printable", "CONTENT-TYPE: text/plain"})
    EXPECT_TRUE(is_decoded_mime_field(line)) << line;
  for (const char* line : {"Content-Disposition: inline", "Content-Typo: x", "X-Content-Type: y"})
    EXPECT_FALSE(is_decoded_mime_field(line)) << line;
}

// A repeated From replaces the name, yet both lines stay in the text, in the order they came.
// Names return before the kludge step, hence the empty control information.
TEST_F(HeaderTranslateTest, FromAndXToFillTheNamesAndGoIntoTheText) {
  translate_header("From: first@x.invalid", message, gateway);
  translate_header("X-To: Sysop", message, gateway);
  translate_header("From: second@x.invalid", message, gateway);
  EXPECT_STREQ(message.from_name, "second@x.invalid");
  EXPECT_STREQ(message.to_name, "Sysop");
  EXPECT_EQ(text(), "From: first@x.invalid\rX-To: Sysop\rFrom: second@x.invalid\r");
  EXPECT_EQ(control(), "");
}

// A header name in other case matches none of the prefixes, so the line falls through to the
// kludges with its spelling unchanged, and the fields keep their values from the reset.
TEST_F(HeaderTranslateTest, PrefixesAreComparedWithCase) {
  translate_header("FROM: x", message, gateway);
  translate_header("from: y", message, gateway);
  translate_header("subject: z", message, gateway);
  EXPECT_STREQ(message.from_name, "Unknown");
  EXPECT_STREQ(message.subject, "");
  EXPECT_EQ(text(), "");
  EXPECT_EQ(kludges_of(control()), (std::vector<std::string>{"FROM: x", "from: y", "subject: z"}));
}

TEST_F(HeaderTranslateTest, SubjectIsCutTo71Characters) {
  std::string subject(100, 's');
  translate_header("Subject: " + subject, message, gateway);
  EXPECT_EQ(std::string(message.subject), subject.substr(0, 71));
  // An empty value still counts as a subject: it overwrites the 71 characters stored just before.
  translate_header("Subject: ", message, gateway);
  EXPECT_STREQ(message.subject, "");
  EXPECT_EQ(control(), "");
}

// "Grüße aus München", "Привет" and the euro sign in the sets of each side.
const std::string kGermanUtf8 = "Gr\xc3\xbc\xc3\x9f" "e aus M\xc3\xbcnchen";
// The literal is broken after \xdf because a hex escape takes in all hex digits that follow, and
// the "e" would become part of it.
const std::string kGermanLatin1 = "Gr\xfc\xdf" "e aus M\xfcnchen";
const std::string kRussianUtf8 = "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";
const std::string kRussianCp866 = "\x8f\xe0\xa8\xa2\xa5\xe2";
const std::string kRussianKoi8 = "\xf0\xd2\xc9\xd7\xc5\xd4";

// The area's set comes before the news side's, the same order in which ImportCharsets is filled.
struct HeaderTextCase {
  const char* name;
  std::string value;
  const char* area;
  const char* news;
  std::string shown;
};

// The news side's set matters just for raw bytes that are not well-formed UTF-8, as in the KOI8-R
// row; an encoded word names its own set. White space between two adjacent encoded words
// disappears, so the blank in the joined result comes from the "_" inside the second word.
TEST(HeaderTextTest, EncodedWordsAndRawBytesComeOutInTheAreasSet) {
  const HeaderTextCase cases[] = {
      {"Q into LATIN-1", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_M=C3=BCnchen?=", "LATIN-1", "ISO-8859-1",
       kGermanLatin1},
      {"Q into UTF-8", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_M=C3=BCnchen?=", "UTF-8", "ISO-8859-1",
       kGermanUtf8},
      {"Q into CP866, which lacks both letters", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=", "CP866",
       "ISO-8859-1", "Grusse"},
      {"Q into CP437", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=", "CP437", "ISO-8859-1", "Gr\x81\xe1" "e"},
      {"B in KOI8-R into CP866", "=?koi8-r?B?8NLJ18XU?=", "CP866", "ISO-8859-1", kRussianCp866},
      {"two adjacent words are joined", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?= =?UTF-8?Q?_aus_M=C3=BCnchen?=",
       "UTF-8", "ISO-8859-1", kGermanUtf8},
      {"Cyrillic into LATIN-1 is transliterated", "=?UTF-8?B?0J/RgNC40LLQtdGC?=", "LATIN-1",
       "ISO-8859-1", "Privet"},
      {"a malformed word stays as it is", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe aus?=", "LATIN-1",
       "ISO-8859-1", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe aus?="},
      {"raw UTF-8 is read as UTF-8", kGermanUtf8, "LATIN-1", "ISO-8859-1", kGermanLatin1},
      {"raw 8-bit text in the news side's set", kRussianKoi8, "CP866", "KOI8-R", kRussianCp866},
      {"raw LATIN-1 into LATIN-1 is unchanged", kGermanLatin1, "LATIN-1", "ISO-8859-1",
       kGermanLatin1},
      {"the euro sign into CP437", "=?UTF-8?Q?5_=E2=82=AC?=", "CP437", "ISO-8859-1", "5 EUR"},
      {"an encoded control character is a blank", "=?UTF-8?Q?a=01b=0Dc?=", "UTF-8", "ISO-8859-1",
       "a b c"},
      {"folding is undone", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\n =?UTF-8?Q?_aus_M=C3=BCnchen?=", "UTF-8",
       "ISO-8859-1", kGermanUtf8},
  };
  for (const auto& c : cases) EXPECT_EQ(header_text(c.value, {c.area, c.news}), c.shown) << c.name;
}

// The width is compared after decoding. The From value has 42 characters as sent but 20 in CP866,
// so it is kept whole; measured as sent, it would be reduced to the address in brackets.
TEST_F(HeaderTranslateTest, DecodedNamesAndSubjectGoIntoTheFieldsAndTheText) {
  message.charsets = {"CP866", "ISO-8859-1"};
  translate_header("From: =?UTF-8?B?0J/RgNC40LLQtdGC?= <p@x.invalid>", message, gateway);
  translate_header("X-To: =?koi8-r?B?8NLJ18XU?=", message, gateway);
  translate_header("Subject: =?UTF-8?B?0J/RgNC40LLQtdGC?=", message, gateway);
  EXPECT_EQ(std::string(message.from_name), kRussianCp866 + " <p@x.invalid>");
  EXPECT_EQ(std::string(message.to_name), kRussianCp866);
  EXPECT_EQ(std::string(message.subject), kRussianCp866);
  EXPECT_EQ(text(), "From: " + kRussianCp866 + " <p@x.invalid>\rX-To: " + kRussianCp866 + "\r");
  EXPECT_EQ(control(), "");
}

TEST_F(HeaderTranslateTest, AFoldedFieldGivesItsWholeValueAndAKludgePerLine) {
  message.charsets = {"UTF-8", "ISO-8859-1"};
  const std::string first = "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=";
  translate_header_field(first, first + "\n =?UTF-8?Q?_aus_M=C3=BCnchen?=", message, gateway);
  EXPECT_EQ(std::string(message.subject), kGermanUtf8);
  EXPECT_EQ(control(), "");
  const std::string summary = "Summary: first";
  // The continuation is absent from the kludge because kludges are built from the first line; a
  // caller passes " second" to translate_header as a line of its own.
  translate_header_field(summary, summary + "\n second", message, gateway);
  EXPECT_EQ(control(), "\x01RFC-Summary: first");
}

// 71 bytes hold 35 two-byte characters and the first byte of a 36th.
TEST_F(HeaderTranslateTest, UnicodeFieldsAreCutBetweenCharacters) {
  message.charsets = {"UTF-8", "ISO-8859-1"};
  std::string umlauts;
  for (int i = 0; i < 50; ++i) umlauts += "\xc3\xbc";
  translate_header("Subject: " + umlauts, message, gateway);
  EXPECT_EQ(std::string(message.subject), umlauts.substr(0, 70));
  translate_header("X-To: " + umlauts, message, gateway);
  // 34 bytes are 17 whole two-byte characters. For the origin below, the limit of 49 falls inside
  // the 25th character, so 24 of them, 48 bytes, remain.
  EXPECT_EQ(std::string(message.to_name), umlauts.substr(0, 34));
  translate_header("Organization: " + umlauts, message, gateway);
  EXPECT_EQ(std::string(message.origin_line),
            "---\r * Origin: " + umlauts.substr(0, 48) + " (Usenet)");
  // LATIN-1 holds a character in every byte: all 71 are used.
  message.charsets = {"LATIN-1", "ISO-8859-1"};
  // Conversion comes before the cut: the 100 bytes of UTF-8 shrink to 50 in LATIN-1 and fit.
  // Cutting first would leave 35 characters.
  translate_header("Subject: " + umlauts, message, gateway);
  EXPECT_EQ(std::string(message.subject), std::string(50, '\xfc'));
  translate_header("Subject: " + umlauts + umlauts, message, gateway);
  EXPECT_EQ(std::string(message.subject), std::string(71, '\xfc'));
}

// Organization does not return after setting the origin, so the same line goes on to the kludges.
// Name and value are 13 + 60 = 73 characters, just below the split width of 74, which keeps it one
// kludge.
TEST_F(HeaderTranslateTest, OrganizationIsCutInTheOriginLineButKeptWholeAsKludge) {
  std::string organization(60, 'O');
  translate_header("Organization: " + organization, message, gateway);
  EXPECT_EQ(std::string(message.origin_line),
            "---\r * Origin: " + organization.substr(0, 49) + " (Usenet)");
  EXPECT_EQ(kludges_of(control()), (std::vector<std::string>{"Organization: " + organization}));
}

// The three lines end differently: Lines returns early, "X-Empty:" has no space to end its name,
// and "X-Blank: " has a name but nothing left to write.
TEST_F(HeaderTranslateTest, LinesIsDroppedAndValuelessLinesLeaveNoKludge) {
  translate_header("Lines: 12", message, gateway);
  translate_header("X-Empty:", message, gateway);
  translate_header("X-Blank: ", message, gateway);
  EXPECT_EQ(control(), "");
  EXPECT_EQ(control().size(), message.control.length);
}

TEST_F(HeaderTranslateTest, KludgesFollowOneAnotherWithOneNulAtTheEnd) {
  translate_header("Summary: greeting", message, gateway);
  // The name ends at the first space, which here is the first character. The name is therefore
  // empty, and the kludge reads "RFC-", a space and the text.
  translate_header(" folded continuation", message, gateway);
  EXPECT_EQ(control(), "\x01RFC-Summary: greeting\x01RFC- folded continuation");
  // The closing NUL lies just past the counted length, so it is not part of what control()
  // returns.
  EXPECT_EQ(message.control.data.get()[message.control.length], '\0');
}

TEST_F(HeaderTranslateTest, DateSetsTheDateWrittenAndStaysAKludge) {
  translate_header("Date: Mon, 21 Dec 1998 10:11:12 GMT", message, gateway);
  // 21 Dec 1998: day 21, month 12, year 18; 10:11:12: seconds 6.
  EXPECT_EQ(message.date_written.date, 21 | 12 << 5 | 18 << 9);
  // Seconds are stored in units of two, so 12 becomes 6 and an odd second loses one.
  EXPECT_EQ(message.date_written.time, 6 | 11 << 5 | 10 << 11);
  EXPECT_EQ(kludges_of(control()), (std::vector<std::string>{"Date: Mon, 21 Dec 1998 10:11:12 GMT"}));
}

struct SplitCase {
  std::string name;
  std::string line;
  std::vector<std::string> kludges;
};

// Gives an empty string for zero times, since the count is tested before it is lowered.
std::string repeat(const std::string& piece, size_t times) {
  std::string result;
  while (times-- > 0) result += piece;
  return result;
}

// The separator at a cut is dropped, so joining the pieces with it restores the value. For Path,
// 74 less the 5 of "Path:" leaves 69, so a '!' is sought backwards from index 68: the one at 60 is
// taken and the one at 80 is out of reach.
TEST_F(HeaderTranslateTest, LongValuesAreSplitAtTheHeadersSeparator) {
  // 100 characters with '!' at 60 and 80.
  std::string path = std::string(60, 'p') + "!" + std::string(19, 'q') + "!" + std::string(19, 'r');
  // The name takes 12 characters, leaving 62. Commas stand at 11, 23, 35, 47, 59 and 71, so the
  // cut is at 59, after five groups, and the remaining 26 characters fit.
  std::string follow = repeat("comp.lang.x,", 6) + "comp.lang.last";  // 86 characters
  // Each repeated piece is 23 characters, with spaces at 22, 45, 68 and 91. "References:" leaves
  // 63, so the cut is at 45; the remaining 62 and the name's 11 make 73, which needs no further
  // cut.
  std::string refs = repeat("<0123456789@x.invalid> ", 4) + "<last@x.invalid>";
  const SplitCase cases[] = {
      {"Path at the last '!' before the width", "Path: " + path,
       {"Path: " + path.substr(0, 60), "Path: " + path.substr(61)}},
      {"Followup-To at a comma", "Followup-To: " + follow,
       {"Followup-To: " + repeat("comp.lang.x,", 4) + "comp.lang.x",
        "Followup-To: comp.lang.x,comp.lang.last"}},
      {"References at a space", "References: " + refs,
       {"References: <0123456789@x.invalid> <0123456789@x.invalid>",
        "References: <0123456789@x.invalid> <0123456789@x.invalid> <last@x.invalid>"}},
      {"Path-like names split at '!' too", "Path-Extra: a b!" + std::string(70, 'c'),
       {"Path-Extra: a b", "Path-Extra: " + std::string(70, 'c')}},
      {"73 characters of name and value stay whole", "X-A: " + std::string(70, 'v'),
       {"X-A: " + std::string(70, 'v')}},
      {"74 characters without a separator stay whole", "X-A: " + std::string(71, 'v'),
       {"X-A: " + std::string(71, 'v')}},
      {"no separator before the width: the first one after it",
       "X-A: " + std::string(75, 'v') + " tail", {"X-A: " + std::string(75, 'v'), "X-A: tail"}},
      {"a separator first gives an empty piece", "Path: !" + std::string(80, 'x'),
       {"Path: ", "Path: " + std::string(80, 'x')}},
      {"a separator last ends the loop", "X-A: " + std::string(80, 'v') + " ",
       {"X-A: " + std::string(80, 'v')}},
      {"the value's own leading space is a separator", "X-A:  " + std::string(80, 'v'),
       {"X-A: ", "X-A: " + std::string(80, 'v')}},
      {"a name over 74 characters: the last separator anywhere",
       std::string(76, 'N') + ": a b c", {std::string(76, 'N') + ": a b", std::string(76, 'N') + ": c"}},
  };
  for (const auto& c : cases) {
    // Kludges are appended, so the earlier rows' pieces must go before the next line is
    // translated. The other fields may stay, as the rows are judged by the control information
    // alone.
    grow_buffer_release(message.control);
    translate_header(c.line, message, gateway);
    EXPECT_EQ(kludges_of(control()), c.kludges) << c.name;
  }
}

// The six bytes are the 0x01, "RFC-" and the space between name and value. They are written even
// when both are empty.
TEST_F(HeaderTranslateTest, AddRfcKludgeGrowsTheLengthByNameValueAndSix) {
  add_rfc_kludge(message.control, "X-Name:", "value");
  EXPECT_EQ(message.control.length, 7u + 5u + 6u);
  add_rfc_kludge(message.control, "", "");
  EXPECT_EQ(control(), "\x01RFC-X-Name: value\x01RFC- ");
}

// The numbers default to 0, so a refused row can leave them out; they are not looked at when read
// is false.
struct DateCase {
  std::string line;
  bool read;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

TEST(ArticleDateTest, ReadsTheCommonFormsAndRefusesTheRest) {
  const DateCase cases[] = {
      {"Date: Mon, 21 Dec 1998 10:11:12 GMT", true, 1998, 12, 21, 10, 11, 12},
      {"Date: 21 Dec 1998 10:11:12 GMT", true, 1998, 12, 21, 10, 11, 12},
      {"Date: Mon, 21 Dec 98 10:11:12 GMT", true, 1998, 12, 21, 10, 11, 12},
      {"Date: Wed, 2 Mar 05 23:59:60 +0100", true, 2005, 3, 2, 23, 59, 60},
      {"Date: Thu, 1 Jan 80 00:00:00", true, 1980, 1, 1, 0, 0, 0},
      {"Date: Thu, 1 Jan 79 00:00:00", true, 2079, 1, 1, 0, 0, 0},
      {"Date: Tue, 22 Dec 2026 03:50:00 +0000", true, 2026, 12, 22, 3, 50, 0},
      {"Date: Sat, 31 Jan 2026", true, 2026, 1, 31, 0, 0, 0},
      {"Date: Sat, 31 Dec 2107 23:59:59", true, 2107, 12, 31, 23, 59, 59},
      {"Date: Thu, 29 Feb 2024 12:00:00", true, 2024, 2, 29, 12, 0, 0},
      {"Date: Tue, 29 Feb 2000 12:00:00", true, 2000, 2, 29, 12, 0, 0},
      {"Date: Monday, 21-Dec-98 10:11:12 GMT", false},
      {"Date: Mon, 21 DEC 1998 10:11:12 GMT", false},
      {"Date: Mon, 21 Dec 1979 10:11:12 GMT", false},
      {"Date: Mon, 21 Dec 100 10:11:12 GMT", false},
      {"Date: Mon, 21 Dec -5 10:11:12 GMT", false},
      {"Date: Mon, 21 Dec 1998 24:11:12 GMT", false},
      {"Date: Mon, 21 Dec 1998 10:61:12 GMT", false},
      {"Date: Mon, 21 Dec 1998 10:11:61 GMT", false},
      {"Date: Mon,  21 Dec 1998 10:11:12 GMT", false},
      {"Date: Mon, 0 Dec 1998 10:11:12 GMT", false},
      {"Date: Mon, 32 Dec 1998 10:11:12 GMT", false},
      // What the header's seven bits of years cannot hold, and days no
      // calendar has.
      {"Date: Sun, 1 Jan 2108 00:00:00 GMT", false},
      {"Date: Fri, 31 Dec 9999 23:59:59 GMT", false},
      {"Date: Mon, 31 Feb 2025 10:00:00 GMT", false},
      {"Date: Wed, 29 Feb 2023 10:00:00 GMT", false},
      {"Date: Fri, 29 Feb 2100 10:00:00 GMT", false},
      {"Date: Mon, 31 Apr 2025 10:00:00 GMT", false},
      {"Date: Mon, 31 Nov 2025 10:00:00 GMT", false},
      {"Date: Mon, 21", false},
      {"Date: Mon, 21 De", false},
      {"Date: Mon,", false},
      {"Date: ", false},
      {"Date", false},
  };
  for (const auto& c : cases) {
    auto date = read_article_date(c.line);
    ASSERT_EQ(date.has_value(), c.read) << c.line;
    if (!date) continue;
    EXPECT_EQ(date->tm_year + 1900, c.year) << c.line;
    EXPECT_EQ(date->tm_mon + 1, c.month) << c.line;
    EXPECT_EQ(date->tm_mday, c.day) << c.line;
    EXPECT_EQ(date->tm_hour, c.hour) << c.line;
    EXPECT_EQ(date->tm_min, c.minute) << c.line;
    EXPECT_EQ(date->tm_sec, c.second) << c.line;
  }
}

TEST_F(HeaderTranslateTest, ADateTheHeaderCannotHoldKeepsTheArrivalAndTheKludge) {
  for (const char* line : {"Date: Sun, 1 Jan 2108 00:00:00 GMT", "Date: Fri, 31 Dec 9999 23:59:59 GMT",
                           "Date: Mon, 1 Jan 1979 00:00:00 GMT", "Date: Mon, 31 Feb 2025 10:00:00 GMT"}) {
    inbound_message_reset(message, DateStamp{0x1111, 0x2222}, gateway);
    translate_header(line, message, gateway);
    EXPECT_EQ(message.date_written.date, 0x1111) << line;
    EXPECT_EQ(message.date_written.time, 0x2222) << line;
    EXPECT_EQ(kludges_of(control()), (std::vector<std::string>{line})) << line;
  }
}

TEST(ArticleDateTest, AnUnreadableDateLeavesTheStampAsItWas) {
  DateStamp stamp{0x1234, 0x5678};
  parse_article_date("Date: Mon, 21 DEC 1998 10:11:12 GMT", stamp);
  EXPECT_EQ(stamp.date, 0x1234);
  EXPECT_EQ(stamp.time, 0x5678);
  parse_article_date("Date: 15 Mar 1997 13:45:31", stamp);
  // 15 March 1997 packs as 15 + 3 * 32 + 17 * 512 = 0x226F, with the year counted from 1980.
  EXPECT_EQ(stamp.date, 0x226F);
  // 13:45:31 packs as 15 + 45 * 32 + 13 * 2048 = 0x6DAF; the 31 seconds are halved to 15.
  EXPECT_EQ(stamp.time, 0x6DAF);
}

}  // namespace
