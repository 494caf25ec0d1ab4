#include "filters/kill_file.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/test_support.h"

namespace {

KillFile parsed(std::string_view text) {
  SettingResult<KillFile> read = kill_file_parse(text, "kill.rules");
  EXPECT_EQ(read.failure, "") << text;
  return read.value.value_or(KillFile{});
}

TEST(KillFileParse, RulesSectionsAndComments) {
  KillFile kill_file = parsed(
      "# spam of years past\n"
      "From: *@spam.example\r\n"
      "\n"
      "   Subject:   MAKE MONEY*   # the classic\n"
      "[comp.*]\n"
      "Path: *!bad.example!*\n"
      "FTN-From: Robot*\n"
      "[ * ]\n"
      "Message-ID: <*@a#b>\n"
      "\r#Subject: a comment after a stray CR\n");
  ASSERT_EQ(kill_file.rules.size(), 5u);
  const KillRule& from = kill_file.rules[0];
  EXPECT_EQ(from.line, 2);
  EXPECT_EQ(from.header, "From");
  EXPECT_EQ(from.pattern, "*@spam.example");
  EXPECT_FALSE(from.section);
  EXPECT_FALSE(from.message_field);
  EXPECT_EQ(kill_file.rules[1].line, 4);
  EXPECT_EQ(kill_file.rules[1].pattern, "MAKE MONEY*");
  EXPECT_TRUE(kill_file.rules[2].section);
  EXPECT_EQ(kill_file.rules[3].message_field, MessageField::kFrom);
  EXPECT_EQ(kill_file.rules[4].pattern, "<*@a#b>");  // a "#" inside a word is no comment
  EXPECT_EQ(kill_rule_text(kill_file.rules[2]), "killfile line 6: Path: *!bad.example!*");
}

TEST(KillFileParse, AnEmptyFileHasNoRules) {
  EXPECT_TRUE(parsed("").rules.empty());
  EXPECT_TRUE(parsed("\n\n# nothing yet\n").rules.empty());
}

TEST(KillFileParse, TheFirstLineThatIsNoRuleIsNamed) {
  const std::pair<const char*, const char*> cases[] = {
      {"From: x\nSubject spam\n", "killfile kill.rules line 2: \"Subject spam\" is not a rule (Header: pattern)"},
      {": x\n", "killfile kill.rules line 1: \": x\" is not a rule (Header: pattern)"},
      {"Reply To: x\n", "killfile kill.rules line 1: \"Reply To: x\" is not a rule (Header: pattern)"},
      {"\n\nFrom:\n", "killfile kill.rules line 3: the rule for From has no pattern"},
      {"From:   # none\n", "killfile kill.rules line 1: the rule for From has no pattern"},
      {"Subject: [abc\n", "killfile kill.rules line 1: the pattern \"[abc\" has [ without its ]"},
      {"Subject: abc\\\n", "killfile kill.rules line 1: the pattern \"abc\\\" has \\ at the end"},
      {"[comp.*\nFrom: x\n", "killfile kill.rules line 1: \"[comp.*\" is a section without its ]"},
      {"[]\n", "killfile kill.rules line 1: the section names no groups"},
      {"[comp.[ab]\n", "killfile kill.rules line 1: the section \"comp.[ab\" has [ without its ]"},
      {"FTN-Origin: x\n",
       "killfile kill.rules line 1: FTN-Origin is no message field (FTN-From, FTN-To, FTN-Subject, "
       "FTN-Address)"},
  };
  for (const auto& [text, problem] : cases) {
    SettingResult<KillFile> read = kill_file_parse(text, "kill.rules");
    EXPECT_FALSE(read.value) << text;
    EXPECT_EQ(read.failure, problem) << text;
  }
}

TEST(KillFileRead, AFileThatCannotBeReadIsRefused) {
  testing_support::TempDir dir;
  SettingResult<KillFile> missing = kill_file_read(dir.file("none"));
  EXPECT_FALSE(missing.value);
  EXPECT_EQ(missing.failure, "killfile " + dir.file("none") + ": No such file or directory");
  testing_support::write_file(dir.file("kill"), "From: *@spam.example\n");
  SettingResult<KillFile> read = kill_file_read(dir.file("kill"));
  ASSERT_TRUE(read.value);
  EXPECT_EQ(read.value->rules.size(), 1u);
}

// The rule an article's header meets, by its line; 0 for none.
int article_rule(const KillFile& kill_file, std::string_view group, std::string_view header) {
  const KillRule* rule =
      kill_file_article_match(kill_file, group, mime_header_fields(header), "ISO-8859-1");
  return rule ? rule->line : 0;
}

const char kRules[] =
    "From: *@spam.example*\n"                   // 1
    "Subject: *make money*\n"                   // 2
    "Subject: gr\xc3\xbc\xc3\x9f" "e aus *\n"   // 3
    "Organization: Bad [Oo]rg?\n"               // 4
    "Message-ID: <*@mass-mailer.example>\n"     // 5
    "Injection-Info: *posting-host=\"10.6.6.*\n"  // 6
    "Newsgroups: *alt.binaries*\n"              // 7
    "[comp.*]\n"                                // 8
    "Path: *!bad.example!*\n"                   // 9
    "X-No-Such-Header: *\n"                     // 10
    "FTN-From: *\n";                            // 11

TEST(KillFileMatch, EveryHeaderFormAgainstTheRules) {
  KillFile kill_file = parsed(kRules);
  struct Case {
    const char* group;
    const char* header;
    int rule;
  };
  const Case cases[] = {
      {"alt.test", "From: Joe <joe@SPAM.example>\r\nSubject: hello\r\n", 1},
      {"alt.test", "From: Joe <joe@ham.example>\r\nSubject: hello\r\n", 0},
      {"alt.test", "FROM: joe@spam.example\r\n", 1},                         // name in any case
      {"alt.test", "Subject: Make Money fast\r\n", 2},
      {"alt.test", "Subject: Now you can\r\n make money\r\n\tfast\r\n", 2},  // folded
      {"alt.test", "Subject: =?UTF-8?Q?MAKE_MONEY_fast?=\r\n", 2},          // encoded word
      {"alt.test", "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?= aus Bonn\r\n", 3},  // decoded, case folded
      {"alt.test", "Subject: =?UTF-8?B?R1LDnMOfRQ==?= aus Bonn\r\n", 3},
      {"alt.test", "Subject: Gr\xfc\xdf" "e aus Bonn\r\n", 3},  // raw 8-bit in the news set
      {"alt.test", "Subject: Gr\xc3\xbc\xc3\x9f" "e aus Bonn\r\n", 3},  // raw UTF-8
      {"alt.test", "Organization: Bad Org!\r\n", 4},
      {"alt.test", "Organization: bad oRG.\r\n", 4},
      {"alt.test", "Organization: Bad Orgs!\r\n", 0},
      {"alt.test", "Message-ID: <abc.123@mass-mailer.example>\r\n", 5},
      {"alt.test", "Injection-Info: news.example; posting-host=\"10.6.6.7\";\r\n"
                   "\tlogging-data=\"1\"\r\n", 6},
      {"alt.test", "Newsgroups: alt.test,alt.binaries.warez\r\n", 7},
      {"comp.lang.c", "Path: a!b!bad.example!not-for-mail\r\n", 9},
      {"alt.test", "Path: a!b!bad.example!not-for-mail\r\n", 0},  // the section is comp.* only
      {"COMP.LANG.C", "Path: a!bad.example!x\r\n", 9},
      {"comp.lang.c", "Subject: x\r\n", 0},            // an absent header matches not even *
      {"comp.lang.c", "X-No-Such-Header:\r\n", 10},    // a present empty one matches *
      {"alt.test", "From: x@y\r\nFrom: z@spam.example\r\n", 1},  // any field of the name
      {"alt.test", "", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(article_rule(kill_file, c.group, c.header), c.rule) << c.group << "\n" << c.header;
}

TEST(KillFileMatch, TheFirstRuleInTheFileIsTheOneNamed) {
  KillFile kill_file = parsed("Subject: *money*\nFrom: *@spam.example\nSubject: *\n");
  EXPECT_EQ(article_rule(kill_file, "a.b", "From: x@spam.example\r\nSubject: money\r\n"), 1);
  EXPECT_EQ(article_rule(kill_file, "a.b", "From: x@spam.example\r\nSubject: hi\r\n"), 2);
}

TEST(KillFileMatch, MessagesMeetOnlyTheirFieldRules) {
  KillFile kill_file = parsed(
      "From: *\n"
      "FTN-From: Robot*\n"
      "FTN-To: Area*Fix\n"
      "FTN-Subject: *[Tt]est*\n"
      "[fido7.*]\n"
      "FTN-Address: 2:5020/*\n");
  struct Case {
    const char* group;
    MessageFields message;
    int rule;
  };
  const Case cases[] = {
      {"alt.test", {"Joe", "All", "hello", "2:250/10"}, 0},
      {"alt.test", {"robot 3000", "All", "hello", "2:250/10"}, 2},
      {"alt.test", {"Joe", "areafix", "hello", "2:250/10"}, 3},
      {"alt.test", {"Joe", "All", "A TEST", "2:250/10"}, 4},
      {"alt.test", {"Joe", "All", "hello", "2:5020/1042.7"}, 0},
      {"fido7.ru.linux", {"Joe", "All", "hello", "2:5020/1042.7"}, 6},
      {"fido7.ru.linux", {"Joe", "All", "hello", "2:50200/1"}, 0},
  };
  for (const Case& c : cases) {
    const KillRule* rule = kill_file_message_match(kill_file, c.group, c.message);
    EXPECT_EQ(rule ? rule->line : 0, c.rule) << c.group << " " << c.message.from;
  }
  // and articles meet none of them
  EXPECT_EQ(article_rule(parsed("FTN-From: *\n"), "a.b", "From: x\r\n"), 0);
}

}  // namespace

namespace {

// The example kill file of the README, from between its markers, without
// the indent that makes it a block there.
std::string readme_kill_file() {
  std::string readme = testing_support::read_file(KELVO_README);
  size_t begin = readme.find("<!-- example kill file");
  size_t end = readme.find("<!-- end of example kill file -->");
  if (begin == std::string::npos || end == std::string::npos) return "";
  std::string text;
  std::string_view block(readme.data() + begin, end - begin);
  for (size_t at = block.find('\n') + 1; at < block.size();) {
    size_t line_end = std::min(block.find('\n', at), block.size());
    std::string_view line = block.substr(at, line_end - at);
    text += std::string(line.substr(0, 4) == "    " ? line.substr(4) : line) + "\n";
    at = line_end + 1;
  }
  return text;
}

TEST(KillFileReadme, TheExampleDoesWhatItsCommentsSay) {
  const std::string text = readme_kill_file();
  ASSERT_NE(text.find("From: *[@.]spam.example*"), std::string::npos);
  KillFile kill_file = parsed(text);
  auto rule_header = [&](std::string_view group, std::string_view header) -> std::string {
    const KillRule* rule =
        kill_file_article_match(kill_file, group, mime_header_fields(header), "ISO-8859-1");
    return rule ? rule->header + ": " + rule->pattern : "";
  };
  EXPECT_EQ(rule_header("alt.test", "From: Bob <bob@mail.spam.example>\r\n"), "From: *[@.]spam.example*");
  EXPECT_EQ(rule_header("alt.test", "Subject: =?UTF-8?Q?make_money_now?=\r\n"), "Subject: *MAKE MONEY*");
  EXPECT_EQ(rule_header("alt.test", "Injection-Info: x; posting-host=\"192.0.2.55\"\r\n"),
            "Injection-Info: *posting-host=\"192.0.2.*");
  EXPECT_EQ(rule_header("comp.os.linux.misc", "Newsgroups: comp.os.linux.misc,alt.binaries.x\r\n"),
            "Newsgroups: *alt.binaries*");
  EXPECT_EQ(rule_header("alt.test", "Newsgroups: alt.test,alt.binaries.x\r\n"), "");
  EXPECT_EQ(rule_header("fido7.ru.linux", "Subject: =ADV= cheap\r\n"), "Subject: =ADV=*");
  EXPECT_EQ(rule_header("alt.test", "From: Ann <ann@example.org>\r\nSubject: Kernel 9.1\r\n"), "");
  const KillRule* robot =
      kill_file_message_match(kill_file, "alt.test", {"Echo Robot", "All", "hi", "2:250/1"});
  ASSERT_NE(robot, nullptr);
  EXPECT_EQ(robot->header, "FTN-From");
  EXPECT_EQ(kill_file_message_match(kill_file, "alt.test", {"Ann", "All", "hi", "2:250/1"}), nullptr);
}

}  // namespace
