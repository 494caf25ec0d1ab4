#include "inbound/header_translate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inbound/testing/test_gateway.h"

namespace {

class HeaderTranslateTest : public ::testing::Test {
 protected:
  void SetUp() override { inbound_message_reset(message, DateStamp{0x1111, 0x2222}, gateway); }

  std::string text() const { return std::string(grow_buffer_view(message.text)); }
  std::string control() const { return std::string(grow_buffer_view(message.control)); }

  GatewaySettings gateway = test_gateway_settings();
  InboundMessage message;
};

// The kludges of a control text, without their 0x01 and "RFC-".
std::vector<std::string> kludges_of(const std::string& control) {
  std::vector<std::string> result;
  size_t at = 0;
  while (at < control.size()) {
    EXPECT_EQ(control.compare(at, 5, "\x01RFC-"), 0) << control;
    size_t next = control.find('\x01', at + 1);
    if (next == std::string::npos) next = control.size();
    result.push_back(control.substr(at + 5, next - at - 5));
    at = next;
  }
  return result;
}

struct NameCase {
  std::string line;
  std::string expected;
};

TEST_F(HeaderTranslateTest, ExtractNameTakesShortValuesWholeAndPicksFromLongOnes) {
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
    inbound_message_reset(message, DateStamp{}, gateway);
    extract_name(message.from_name, kFromNameSize, c.line, message);
    EXPECT_EQ(std::string(message.from_name), c.expected) << c.line;
    EXPECT_EQ(text(), c.line + "\r") << c.line;
  }
}

TEST_F(HeaderTranslateTest, FromAndXToFillTheNamesAndGoIntoTheText) {
  translate_header("From: first@x.invalid", message, gateway);
  translate_header("X-To: Sysop", message, gateway);
  translate_header("From: second@x.invalid", message, gateway);
  EXPECT_STREQ(message.from_name, "second@x.invalid");
  EXPECT_STREQ(message.to_name, "Sysop");
  EXPECT_EQ(text(), "From: first@x.invalid\rX-To: Sysop\rFrom: second@x.invalid\r");
  EXPECT_EQ(control(), "");
}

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
  translate_header("Subject: ", message, gateway);
  EXPECT_STREQ(message.subject, "");
  EXPECT_EQ(control(), "");
}

TEST_F(HeaderTranslateTest, OrganizationIsCutInTheOriginLineButKeptWholeAsKludge) {
  std::string organization(60, 'O');
  translate_header("Organization: " + organization, message, gateway);
  EXPECT_EQ(std::string(message.origin_line),
            "---\r * Origin: " + organization.substr(0, 49) + " (Usenet)");
  EXPECT_EQ(kludges_of(control()), (std::vector<std::string>{"Organization: " + organization}));
}

TEST_F(HeaderTranslateTest, LinesIsDroppedAndValuelessLinesLeaveNoKludge) {
  translate_header("Lines: 12", message, gateway);
  translate_header("X-Empty:", message, gateway);
  translate_header("X-Blank: ", message, gateway);
  EXPECT_EQ(control(), "");
  EXPECT_EQ(control().size(), message.control.length);
}

TEST_F(HeaderTranslateTest, KludgesFollowOneAnotherWithOneNulAtTheEnd) {
  translate_header("Summary: greeting", message, gateway);
  translate_header(" folded continuation", message, gateway);
  EXPECT_EQ(control(), "\x01RFC-Summary: greeting\x01RFC- folded continuation");
  EXPECT_EQ(message.control.data.get()[message.control.length], '\0');
}

TEST_F(HeaderTranslateTest, DateSetsTheDateWrittenAndStaysAKludge) {
  translate_header("Date: Mon, 21 Dec 1998 10:11:12 GMT", message, gateway);
  // 21 Dec 1998: day 21, month 12, year 18; 10:11:12: seconds 6.
  EXPECT_EQ(message.date_written.date, 21 | 12 << 5 | 18 << 9);
  EXPECT_EQ(message.date_written.time, 6 | 11 << 5 | 10 << 11);
  EXPECT_EQ(kludges_of(control()), (std::vector<std::string>{"Date: Mon, 21 Dec 1998 10:11:12 GMT"}));
}

struct SplitCase {
  std::string name;
  std::string line;
  std::vector<std::string> kludges;
};

std::string repeat(const std::string& piece, size_t times) {
  std::string result;
  while (times-- > 0) result += piece;
  return result;
}

TEST_F(HeaderTranslateTest, LongValuesAreSplitAtTheHeadersSeparator) {
  // 100 characters with '!' at 60 and 80.
  std::string path = std::string(60, 'p') + "!" + std::string(19, 'q') + "!" + std::string(19, 'r');
  std::string follow = repeat("comp.lang.x,", 6) + "comp.lang.last";  // 86 characters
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
    grow_buffer_release(message.control);
    translate_header(c.line, message, gateway);
    EXPECT_EQ(kludges_of(control()), c.kludges) << c.name;
  }
}

TEST_F(HeaderTranslateTest, AddRfcKludgeGrowsTheLengthByNameValueAndSix) {
  add_rfc_kludge(message.control, "X-Name:", "value");
  EXPECT_EQ(message.control.length, 7u + 5u + 6u);
  add_rfc_kludge(message.control, "", "");
  EXPECT_EQ(control(), "\x01RFC-X-Name: value\x01RFC- ");
}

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

TEST(ArticleDateTest, AnUnreadableDateLeavesTheStampAsItWas) {
  DateStamp stamp{0x1234, 0x5678};
  parse_article_date("Date: Mon, 21 DEC 1998 10:11:12 GMT", stamp);
  EXPECT_EQ(stamp.date, 0x1234);
  EXPECT_EQ(stamp.time, 0x5678);
  parse_article_date("Date: 15 Mar 1997 13:45:31", stamp);
  EXPECT_EQ(stamp.date, 0x226F);
  EXPECT_EQ(stamp.time, 0x6DAF);
}

}  // namespace
