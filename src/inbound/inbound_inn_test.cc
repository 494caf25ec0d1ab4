// kelvo -i against the tests' INN instance: articles posted to groups of
// each test's own are imported into Squish bases and *.MSG directories, and
// what kelvo-msgdump shows of them is checked, one aspect of the import per
// test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "msgbase/fido_address.h"
#include "identity/gateway_id.h"
#include "settings/config.h"
#include "support/inn_server.h"
#include "support/relay.h"
#include "support/test_support.h"

namespace {

using testing_support::lines_of;

using testing::HasSubstr;
using testing::Not;
using testing_support::inn_new_group;
using testing_support::inn_post;
using testing_support::inn_server_dir;
using testing_support::inn_server_port;
using testing_support::inn_unique_token;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::run_program_on_terminal;
using testing_support::TempDir;
using testing_support::write_file;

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

// The values of the RFC- kludges of one header ("Path", or "" for the
// continuation of a folded line), in their order.
std::vector<std::string> kludges_of(const Dumped& message, const std::string& name) {
  const std::string prefix = "RFC-" + name + (name.empty() ? " " : ": ");
  std::vector<std::string> values;
  for (const auto& line : message.ctrl)
    if (line.starts_with(prefix)) values.push_back(line.substr(prefix.size()));
  return values;
}

// True when `run` stands in `lines` as consecutive lines.
bool holds_run(const std::vector<std::string>& lines, const std::vector<std::string>& run) {
  for (size_t at = 0; at + run.size() <= lines.size(); ++at)
    if (std::equal(run.begin(), run.end(), lines.begin() + static_cast<long>(at))) return true;
  return false;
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

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// What closes the text of a message from an article without Organization.
const std::string kGatewayOrigin = "---\n * Origin: 2:250/10 (Usenet)\n[no CR at end of text]\n";

class InboundInnTest : public ::testing::Test {
 protected:
  std::string squish_area(const std::string& name) const { return "$" + home.file(name); }
  std::string msg_area(const std::string& name) const { return home.file(name); }
  std::string jam_area(const std::string& name) const { return "!" + home.file(name); }

  // kelvo.cfg naming the groups' areas, and a newsrc that subscribes each
  // group with nothing read yet.
  void subscribe(const std::vector<std::pair<std::string, std::string>>& group_areas,
                 const std::string& settings = "") {
    std::string config = "from 2:250/10\nto All\nnewsserver 127.0.0.1:" +
                         std::to_string(inn_server_port()) + "\n" + settings + testing_support::window_config_line();
    std::string newsrc;
    for (const auto& [group, area] : group_areas) {
      config += group + " " + area + "\n";
      newsrc += group + ": \n";
    }
    write_file(work.file("kelvo.cfg"), config);
    write_file(home.file("newsrc"), newsrc);
  }

  // A new group of this test's own, fed into `area` alone.
  std::string subscribed_group(const std::string& what, const std::string& area) {
    std::string group = inn_new_group("kelvo.in." + what);
    subscribe({{group, area}});
    return group;
  }

  void post(const std::string& article) {
    auto reply = inn_post(article);
    ASSERT_EQ(reply.code, 240) << reply.line << "\n" << article;
  }

  void cancel(const std::string& message_id) {
    auto result = run_program({"/usr/lib/news/bin/ctlinnd", "-t", "10", "cancel", message_id}, "/",
                              {{"INNCONF", inn_server_dir() + "/etc/inn.conf"}});
    ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
  }

  // One `kelvo -i` run, which every test expects to end well and quietly.
  testing_support::ProgramResult import(const std::vector<std::string>& switches = {}) {
    std::vector<std::string> argv{KELVO_BINARY, "-i"};
    argv.insert(argv.end(), switches.begin(), switches.end());
    auto result = run_program(argv, work.path, {{"MAILGATE", home.path}});
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    return result;
  }

  std::vector<Dumped> dump(const std::string& area) {
    auto result = run_program({KELVO_MSGDUMP, area}, work.path);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return parse_dump(result.out);
  }

  std::string newsrc() const { return read_file(home.file("newsrc")); }

  TempDir work;
  TempDir home;
};

// Through kelvo.cfg: a 40 KB article at maxmsgsize 14000 is stored in
// parts a reader puts together, and the tosser's lists name the two of
// three areas that received messages, one by the tag its group's line
// names.
TEST_F(InboundInnTest, LongArticlesInPartsAndTheTossersListsOfTheAreasThatReceived) {
  const std::string squish = squish_area("long"), msgdir = msg_area("tagged"), jam = jam_area("quiet");
  const std::string groups[] = {inn_new_group("kelvo.in.long"), inn_new_group("kelvo.in.tagged"),
                                inn_new_group("kelvo.in.quiet")};
  subscribe({{groups[0], squish}, {groups[1], msgdir + " tag=TAGGED.ECHO"}, {groups[2], jam}},
            "maxmsgsize 14000\nechotosslog " + home.file("echotoss.log") + "\nechomailjam " +
                home.file("echomail.jam") + "\n");
  std::string body;
  for (int i = 0; body.size() < 40 * 1024; ++i) body += "Line " + std::to_string(i) + " " + std::string(60, '.') + "\n";
  post("From: long@example.invalid\nNewsgroups: " + groups[0] + "\nSubject: Long\n\n" + body);
  post("From: short@example.invalid\nNewsgroups: " + groups[1] + "\nSubject: Short\n\nbody\n");
  import();
  std::vector<Dumped> parts = dump(squish);
  ASSERT_EQ(parts.size(), 3u);
  std::string joined_text;
  for (size_t i = 0; i < parts.size(); ++i) {
    SCOPED_TRACE(i);
    std::vector<std::string> split;
    for (const std::string& line : parts[i].ctrl)
      if (line.starts_with("SPLIT: ")) split.push_back(line);
    ASSERT_EQ(split.size(), 1u);
    EXPECT_TRUE(split[0].ends_with(" 0" + std::to_string(i + 1) + "/03 +++++++++++")) << split[0];
    std::string text = parts[i].text;
    joined_text += text.substr(0, text.find("---\n * Origin: "));
  }
  EXPECT_EQ(joined_text, "From: long@example.invalid\n\n" + body);
  EXPECT_EQ(dump(msgdir).size(), 1u);
  EXPECT_EQ(read_file(home.file("echotoss.log")),
            config_echo_tag({}, groups[0]) + "\nTAGGED.ECHO\n");
  EXPECT_EQ(read_file(home.file("echomail.jam")), squish.substr(1) + "\n" + msgdir + "\n");
}

TEST_F(InboundInnTest, AStoredMessageIsLocalAndSentFromTheGatewayWithItsOwnControlLines) {
  const std::string area = squish_area("fields");
  const std::string group = subscribed_group("fields", area);
  post("From: plain@example.invalid\nNewsgroups: " + group + "\nSubject: plain\n\nbody\n");
  import();
  auto messages = dump(area);
  ASSERT_EQ(messages.size(), 1u);
  const Dumped& message = messages[0];
  // Local and sent; the Squish library adds its own bit for a valid umsgid.
  EXPECT_EQ(std::stoul(message.fields.at("attr"), nullptr, 16) & 0xFFFF, 0x0108u);
  EXPECT_EQ(message.fields.at("orig"), "2:250/10.0");
  EXPECT_EQ(message.fields.at("dest"), "0:0/0.0");
  ASSERT_GE(message.ctrl.size(), 4u);
  ASSERT_EQ(kludges_of(message, "Message-ID").size(), 1u);
  std::string echo_tag = config_echo_tag({}, group);
  EXPECT_EQ(message.ctrl[0],
            "MSGID: " + msgid_of_message_id(kludges_of(message, "Message-ID")[0], echo_tag).value())
      << "the MSGID of the article's Message-ID in the group's echo tag";
  EXPECT_EQ(message.ctrl[1], "PID: Kelvo 0.34");
  EXPECT_EQ(message.ctrl[2], "CHARSET: LATIN-1 2");
  EXPECT_EQ(message.ctrl[3], "CHRS: LATIN-1 2");
}

// A server 20 ms away each way, with the window's requests and the answers
// crossing on the way: every article arrives once, whole, in order.
TEST_F(InboundInnTest, AFarServerBringsEveryArticleOnceThroughTheWindow) {
  const int count = 60;
  const std::string area = squish_area("far");
  const std::string group = inn_new_group("kelvo.in.far");
  testing_support::inn_load_articles(group, count, 2000);
  testing_support::Relay far(inn_server_port(),
                             testing_support::RelaySettings{std::chrono::milliseconds(20)});
  write_file(work.file("kelvo.cfg"), "from 2:250/10\nto All\nnewsserver 127.0.0.1:" +
                                         std::to_string(far.port) + "\n" +
                                         testing_support::window_config_line() + group + " " +
                                         area + "\n");
  write_file(home.file("newsrc"), group + ": \n");
  import();
  EXPECT_EQ(newsrc(), group + ": 1-" + std::to_string(count) + "\n");
  std::vector<Dumped> messages = dump(area);
  ASSERT_EQ(messages.size(), static_cast<size_t>(count));
  std::set<std::string> message_ids;
  for (const Dumped& message : messages) {
    ASSERT_EQ(kludges_of(message, "Message-ID").size(), 1u);
    message_ids.insert(kludges_of(message, "Message-ID")[0]);
    EXPECT_THAT(message.text, HasSubstr(kGatewayOrigin)) << "whole, up to its origin line";
  }
  EXPECT_EQ(message_ids.size(), static_cast<size_t>(count));
}

// Each case is one article of a group, and names the header line that
// differs from the others and the message field it shows in.
TEST_F(InboundInnTest, HeaderLinesGiveTheNamesSubjectAndDateWritten) {
  struct FieldCase {
    std::string name;
    std::string header;
    std::string field;
    std::string shown;
  };
  const std::string long_address = "a.rather.long.address.of.a.poster@example.invalid";
  const FieldCase cases[] = {
      {"a From with a comment is taken whole", "From: jdoe@example.invalid (John Doe)", "from",
       quoted("jdoe@example.invalid (John Doe)")},
      {"a long From gives the address in brackets, cut to 35",
       "From: A Rather Long Real Name <" + long_address + ">", "from", quoted(long_address.substr(0, 35))},
      {"X-To names the recipient", "X-To: Sysop", "to", quoted("Sysop")},
      {"without X-To the configured recipient", "Summary: no X-To here", "to", quoted("All")},
      {"the subject as it came", "Subject: Dots, tear and origin lines", "subj",
       quoted("Dots, tear and origin lines")},
      {"a long subject is cut to 71", "Subject: " + std::string(100, 's'), "subj",
       quoted(std::string(71, 's'))},
      {"a date with weekday and four-digit year", "Date: Mon, 21 Dec 1998 10:11:12 GMT",
       "date_written", "1998-12-21 10:11:12"},
      {"a date without weekday, with two-digit year and zone", "Date: 2 Mar 05 23:59:58 +0100",
       "date_written", "2005-03-02 23:59:58"},
  };
  const std::string area = squish_area("names");
  const std::string group = subscribed_group("names", area);
  for (const auto& c : cases) {
    const std::string header_name = c.header.substr(0, c.header.find(':'));
    post("Newsgroups: " + group + "\n" +
         (header_name == "From" ? "" : "From: names@example.invalid\n") +
         (header_name == "Subject" ? "" : "Subject: " + c.name + "\n") + c.header + "\n\nbody\n");
  }
  import();
  auto messages = dump(area);
  ASSERT_EQ(messages.size(), std::size(cases));
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(messages[i].fields.at(cases[i].field), cases[i].shown);
  }
}

TEST_F(InboundInnTest, BodyLinesAreUnstuffedAndTearAndOriginLinesDefused) {
  struct BodyLineCase {
    const char* name;
    std::string posted;
    std::string shown;  // as kelvo-msgdump shows it
  };
  const BodyLineCase cases[] = {
      {"a leading dot stays", ".starts with a dot", ".starts with a dot"},
      {"two leading dots stay", "..two dots", "..two dots"},
      {"a lone dot is no end mark", ".", "."},
      {"three dashes alone are a tear line too", "---", "-+-"},
      {"a tear line is defused", "--- a tear line", "-+- a tear line"},
      {"a tear line with a tab is defused", "---\tafter a tab", "-+-\\x09after a tab"},
      {"four dashes are no tear line", "----", "----"},
      {"an origin line is defused", " * Origin: a fake origin (1:2/3)", " + Origin: a fake origin (1:2/3)"},
      {"Latin-1 bytes pass", "caf\xe9 na\xefve \xff", "caf\\xE9 na\\xEFve \\xFF"},
      {"the line after them is whole", "last line", "last line"},
  };
  const std::string area = squish_area("body");
  const std::string group = subscribed_group("body", area);
  std::string body, shown;
  for (const auto& c : cases) {
    body += c.posted + "\n";
    shown += c.shown + "\n";
  }
  post("From: body@example.invalid\nNewsgroups: " + group + "\nSubject: body lines\n\n" + body);
  import();
  auto messages = dump(area);
  ASSERT_EQ(messages.size(), 1u);
  const std::vector<std::string> lines = lines_of(messages[0].text);
  ASSERT_GE(lines.size(), std::size(cases) + 2);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(lines[i + 2], cases[i].shown) << cases[i].name;
  EXPECT_EQ(messages[0].text, "From: body@example.invalid\n\n" + shown + kGatewayOrigin);
}

// Each case is one article of a group: the header lines that lead its
// text, and the origin line that closes it.
TEST_F(InboundInnTest, TheTextKeepsFromAndXToAndEndsWithTheOrigin) {
  struct TextCase {
    const char* name;
    std::string headers;
    std::string leading;  // the text's first lines, up to the blank line
    std::string origin;
  };
  const TextCase cases[] = {
      {"the From line leads the text", "From: a@example.invalid\n", "From: a@example.invalid\n",
       kGatewayOrigin},
      {"an X-To line follows the From line", "From: A Long Name <b@example.invalid>\nX-To: Sysop\n",
       "From: A Long Name <b@example.invalid>\nX-To: Sysop\n", kGatewayOrigin},
      {"the organization names the origin",
       "From: c@example.invalid\nOrganization: Kelvo Test Organization\n", "From: c@example.invalid\n",
       "---\n * Origin: Kelvo Test Organization (Usenet)\n[no CR at end of text]\n"},
  };
  const std::string area = squish_area("text");
  const std::string group = subscribed_group("text", area);
  for (const auto& c : cases)
    post(c.headers + "Newsgroups: " + group + "\nSubject: " + c.name + "\n\nbody\n");
  import();
  auto messages = dump(area);
  ASSERT_EQ(messages.size(), std::size(cases));
  for (size_t i = 0; i < messages.size(); ++i)
    EXPECT_EQ(messages[i].text, cases[i].leading + "\nbody\n" + cases[i].origin) << cases[i].name;
}

// The cases are header lines of one article; a case without kludges names
// a line that is translated or dropped and leaves no kludge of its name.
TEST_F(InboundInnTest, HeaderLinesBecomeRfcKludgesButTranslatedOnesDoNot) {
  const std::string area = squish_area("kludges");
  const std::string group = subscribed_group("kludges", area);
  struct KludgeCase {
    const char* name;
    std::string header;
    std::vector<std::string> kludges;  // consecutive control lines, as dumped
  };
  const KludgeCase cases[] = {
      {"Date stays a kludge", "Date: Mon, 21 Dec 1998 10:11:12 GMT",
       {"RFC-Date: Mon, 21 Dec 1998 10:11:12 GMT"}},
      {"Organization stays a kludge", "Organization: Kelvo Test Organization",
       {"RFC-Organization: Kelvo Test Organization"}},
      {"a line folded with a blank gives a kludge per line",
       "X-Folded: first part\n continued after a space",
       {"RFC-X-Folded: first part", "RFC- continued after a space"}},
      {"a line folded with a tab gives a kludge per line", "X-Tab-Folded: first\n\tcontinued after a tab",
       {"RFC-X-Tab-Folded: first", "RFC-\\x09continued after a tab"}},
      {"From goes into the text instead", "From: kludges@example.invalid", {}},
      {"Subject goes into the header instead", "Subject: kludges", {}},
      {"Newsgroups is dropped", "Newsgroups: " + group, {}},
      {"Lines is dropped", "Lines: 1", {}},
  };
  std::string headers;
  for (const auto& c : cases) headers += c.header + "\n";
  post(headers + "\nbody\n");
  import();
  auto messages = dump(area);
  ASSERT_EQ(messages.size(), 1u);
  const Dumped& message = messages[0];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string header_name = c.header.substr(0, c.header.find(':'));
    EXPECT_EQ(kludges_of(message, header_name).size(), c.kludges.empty() ? 0u : 1u);
    if (!c.kludges.empty()) {
      EXPECT_TRUE(holds_run(message.ctrl, c.kludges)) << testing::PrintToString(message.ctrl);
    }
  }
  // The line the server adds of its own.
  auto served = testing_support::inn_article(group, 1);
  EXPECT_EQ(kludges_of(message, "Xref"), std::vector<std::string>{served_header(served.text, "Xref")});
}

// The cases are header lines of one article, each too long for one kludge.
TEST_F(InboundInnTest, LongHeaderValuesAreSplitAtTheirSeparators) {
  const std::string area = squish_area("split");
  const std::string group = subscribed_group("split", area);
  const std::string token = inn_unique_token();
  struct SplitCase {
    std::string name;
    std::string posted;     // the server may add to it
    std::string separator;  // between the pieces
  };
  const SplitCase cases[] = {
      {"Path",
       "relay-one.example.invalid!relay-two.example.invalid!relay-three.example.invalid!not-for-mail",
       "!"},
      {"References",
       "<ref.one." + token + "@example.invalid> <ref.two." + token + "@example.invalid> <ref.three." +
           token + "@example.invalid>",
       " "},
      {"Followup-To", group + ",kelvo.test,kelvo.test2,kelvo.test3,kelvo.bench", ","},
  };
  std::string headers;
  for (const auto& c : cases) headers += c.name + ": " + c.posted + "\n";
  post(headers + "From: split@example.invalid\nNewsgroups: " + group + "\nSubject: long values\n\nbody\n");
  import();
  auto messages = dump(area);
  ASSERT_EQ(messages.size(), 1u);
  const std::string article = testing_support::inn_article(group, 1).text;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string served = served_header(article, c.name);
    EXPECT_THAT(served, HasSubstr(c.posted));
    ASSERT_GT((c.name + ": " + served).size(), 74u) << "the case needs a longer value";
    auto pieces = kludges_of(messages[0], c.name);
    EXPECT_GE(pieces.size(), 2u);
    for (const auto& piece : pieces) EXPECT_LE((c.name + ": " + piece).size(), 74u) << piece;
    EXPECT_EQ(joined(pieces, c.separator), served);
  }
}

// The file in which the instance's tradspool keeps an article, in wire
// form: what the server sends for ARTICLE, byte for byte.
std::string spool_file(const std::string& group, long number) {
  std::string path = inn_server_dir() + "/spool/articles/";
  for (char c : group) path += c == '.' ? '/' : c;
  return path + "/" + std::to_string(number);
}

// Replaces each mark in the stored article by its bytes, so that the
// server serves what it refuses to take in (NUL) or what a poster's
// software would not send (0x01, bare CR).
void rewrite_stored_article(const std::string& group, long number,
                            const std::vector<std::pair<std::string, std::string>>& marks) {
  std::string article = read_file(spool_file(group, number));
  ASSERT_FALSE(article.empty()) << spool_file(group, number);
  for (const auto& [mark, bytes] : marks)
    for (size_t at; (at = article.find(mark)) != std::string::npos;) article.replace(at, mark.size(), bytes);
  write_file(spool_file(group, number), article);
}

TEST_F(InboundInnTest, ControlBytesAndBareCrsOfAnArticleMakeNoControlStructure) {
  using namespace std::string_literals;
  const std::string area = squish_area("hostile");
  const std::string group = subscribed_group("hostile", area);
  post("From: hostile@example.invalid\nNewsgroups: " + group +
       "\nSubject: forged<CR>SEEN-BY: 9/9\nX-Ctl: <SOH>INTL 1:1/1 2:2/2\nX-Bare: a<CR>SEEN-BY: 9/9\n"
       "Organization: Org<CR> * Origin: Forged (1:1/1)\n\n"
       "<SOH>PATH: 1/1\nSEEN-BY: 1/1\nhello<CR>--- forged tear\nx<CR> * Origin: Forged (1:1/1)\n"
       "a<NUL>b\n---\n");
  rewrite_stored_article(group, 1, {{"<SOH>", "\x01"}, {"<CR>", "\r"}, {"<NUL>", std::string(1, '\0')}});
  // Served as stored (the test's client shows line ends as "\n").
  ASSERT_THAT(testing_support::inn_article(group, 1).text,
              HasSubstr("\nhello\r--- forged tear\nx\r * Origin: Forged (1:1/1)\na\0b\n"s));
  import();
  auto messages = dump(area);
  ASSERT_EQ(messages.size(), 1u);
  const Dumped& message = messages[0];
  EXPECT_EQ(message.fields.at("subj"), quoted("forged SEEN-BY: 9/9"));
  EXPECT_EQ(kludges_of(message, "X-Ctl"), std::vector<std::string>{"?INTL 1:1/1 2:2/2"});
  EXPECT_EQ(kludges_of(message, "X-Bare"), std::vector<std::string>{"a SEEN-BY: 9/9"});
  for (const auto& line : message.ctrl) {
    EXPECT_TRUE(line.starts_with("RFC-") || line.starts_with("MSGID: ") || line.starts_with("PID: ") ||
                line.starts_with("CHARSET: ") || line.starts_with("CHRS: "))
        << line;
  }
  EXPECT_EQ(message.text,
            "From: hostile@example.invalid\n\n?PATH: 1/1\nS+EN-BY: 1/1\nhello\n-+- forged tear\nx\n"
            " + Origin: Forged (1:1/1)\na?b\n-+-\n"
            "---\n * Origin: Org  * Origin: Forged (1:1/1) (Usenet)\n[no CR at end of text]\n");
}

TEST_F(InboundInnTest, ABodyOver20KilobytesIsKeptWholeInEveryKindOfArea) {
  std::string long_body;
  for (int i = 0; i < 300; ++i) long_body += "line " + std::to_string(i) + " " + std::string(64, 'x') + "\n";
  for (const std::string& area : {squish_area("long-squish"), msg_area("long-msg"), jam_area("long-jam")}) {
    SCOPED_TRACE(area);
    const std::string group = subscribed_group("long", area);
    post("From: long@example.invalid\nNewsgroups: " + group + "\nSubject: a long body\n\n" + long_body);
    import();
    auto messages = dump(area);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_GT(std::stoul(messages[0].fields.at("text_len")), 20000u);
    // Too long to show on a failure.
    EXPECT_TRUE(messages[0].text == "From: long@example.invalid\n\n" + long_body + kGatewayOrigin);
  }
}

TEST_F(InboundInnTest, ACrossPostedArticleGoesIntoTheAreaOfEachGroup) {
  const std::string squish = squish_area("crossed");
  const std::string msgdir = msg_area("crossed-msg");
  const std::string first = inn_new_group("kelvo.in.crossed");
  const std::string second = inn_new_group("kelvo.in.crossed");
  subscribe({{first, squish}, {second, msgdir}});
  post("From: crossed@example.invalid\nNewsgroups: " + first + "," + second +
       "\nSubject: Cross-posted\n\nbody\n");
  import();
  EXPECT_EQ(newsrc(), first + ": 1\n" + second + ": 1\n");
  auto in_squish = dump(squish);
  auto in_msgdir = dump(msgdir);
  ASSERT_EQ(in_squish.size(), 1u);
  ASSERT_EQ(in_msgdir.size(), 1u);
  for (const auto& message : {in_squish[0], in_msgdir[0]}) {
    EXPECT_EQ(message.fields.at("subj"), quoted("Cross-posted"));
    EXPECT_EQ(message.text, "From: crossed@example.invalid\n\nbody\n" + kGatewayOrigin);
  }
  EXPECT_EQ(in_msgdir[0].ctrl.size(), in_squish[0].ctrl.size());
  // One MSGID in each area, of the article's Message-ID and the area's tag:
  // a tosser that checks dupes across areas keeps both.
  std::string id = kludges_of(in_squish[0], "Message-ID").at(0);
  EXPECT_NE(in_msgdir[0].ctrl[0], in_squish[0].ctrl[0]);
  for (auto [message, group] : {std::pair{in_squish[0], first}, std::pair{in_msgdir[0], second}}) {
    EXPECT_EQ(message.ctrl[0],
              "MSGID: " + msgid_of_message_id(id, config_echo_tag({}, group)).value());
  }
}

// Cancelled articles leave holes in the group, one of them at its end.
TEST_F(InboundInnTest, ArticlesTheServerNoLongerHasAreMarkedRead) {
  const std::string area = squish_area("holes");
  const std::string group = subscribed_group("holes", area);
  const std::string token = inn_unique_token();
  const std::pair<const char*, bool> articles[] = {
      {"kept one", false}, {"cancelled one", true}, {"kept two", false}, {"cancelled two", true}};
  for (size_t i = 0; i < std::size(articles); ++i) {
    const auto& [subject, cancelled] = articles[i];
    const std::string id = "<holes." + std::to_string(i) + "." + token + "@example.invalid>";
    post("From: holes@example.invalid\nNewsgroups: " + group + "\nSubject: " + subject +
         "\nMessage-ID: " + id + "\n\nbody\n");
    if (cancelled) cancel(id);
  }
  import();
  EXPECT_EQ(newsrc(), group + ": 1-4\n");
  auto messages = dump(area);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].fields.at("subj"), quoted("kept one"));
  EXPECT_EQ(messages[1].fields.at("subj"), quoted("kept two"));
}

TEST_F(InboundInnTest, EachRunImportsOnlyWhatCameSinceTheLastOne) {
  const std::string squish = squish_area("runs");
  const std::string msgdir = msg_area("runs-msg");
  const std::string first = inn_new_group("kelvo.in.runs");
  const std::string second = inn_new_group("kelvo.in.runs");
  subscribe({{first, squish}, {second, msgdir}});
  post("From: early@example.invalid\nNewsgroups: " + first + "\nSubject: early one\n\nbody\n");
  post("From: early@example.invalid\nNewsgroups: " + second + "\nSubject: early two\n\nbody\n");
  import();
  EXPECT_EQ(dump(squish).size(), 1u);
  EXPECT_EQ(dump(msgdir).size(), 1u);
  EXPECT_EQ(newsrc(), first + ": 1\n" + second + ": 1\n");

  // A second run finds nothing new.
  import();
  EXPECT_EQ(dump(squish).size(), 1u);
  EXPECT_EQ(dump(msgdir).size(), 1u);
  EXPECT_EQ(newsrc(), first + ": 1\n" + second + ": 1\n");

  // What is posted afterwards comes with the next run.
  post("From: late@example.invalid\nNewsgroups: " + first + "\nSubject: posted later\n\nlate\n");
  import();
  auto messages = dump(squish);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].fields.at("subj"), quoted("posted later"));
  EXPECT_EQ(messages[1].fields.at("from"), quoted("late@example.invalid"));
  EXPECT_EQ(dump(msgdir).size(), 1u);
  EXPECT_EQ(newsrc(), first + ": 1-2\n" + second + ": 1\n");
}

// The times of a summary as "T s", for comparing two runs' output.
std::string without_times(const std::string& text) {
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t j = i;
    while (j < text.size() && is_digit(text[j])) ++j;
    if (j > i && text.compare(j, 1, ".") == 0 && j + 1 < text.size() && is_digit(text[j + 1]) &&
        text.compare(j + 2, 2, " s") == 0) {
      out += "T s";
      i = j + 4;
    } else {
      out += text[i];
      ++i;
    }
  }
  return out;
}

// -v on a terminal: the percentages of each group take each other's place
// and vanish when the group is done; the lines around them are whole.
// Into a file the same run gives the same lines without the figures.
TEST_F(InboundInnTest, ProgressShowsOnATerminalOnlyAndTheLinesAreTheSame) {
  const std::string busy = inn_new_group("kelvo.in.verbose");
  const std::string idle = inn_new_group("kelvo.in.verbose");
  post("From: v@example.invalid\nNewsgroups: " + busy + "\nSubject: one\n\nbody\n");
  post("From: v@example.invalid\nNewsgroups: " + busy + "\nSubject: two\n\nbody\n");
  subscribe({{busy, squish_area("busy")}, {idle, msg_area("idle")}});
  auto on_terminal = run_program_on_terminal({KELVO_BINARY, "-i", "-v", "-ll"}, work.path,
                                             {{"MAILGATE", home.path}});
  ASSERT_EQ(on_terminal.exit_status, 0) << on_terminal.out << on_terminal.err;
  EXPECT_EQ(on_terminal.err, "");
  EXPECT_THAT(on_terminal.out, HasSubstr("    2 unread article(s) in " + busy + "\n50%\r100%\r    \r"));
  EXPECT_THAT(on_terminal.out, HasSubstr("    0 unread article(s) in " + idle + "\nGroup " + idle));
  EXPECT_EQ('\n', on_terminal.out.back());
  std::string log = read_file(home.file("kelvo.log"));
  EXPECT_THAT(log, HasSubstr(" From: " + busy + " (2 articles)\n"));
  EXPECT_THAT(log, HasSubstr(" Req: ARTICLE 1\n"));
  EXPECT_THAT(log, HasSubstr(" Req: ARTICLE 2\n"));
  EXPECT_THAT(log, Not(HasSubstr("From: " + idle)));
  EXPECT_THAT(log, HasSubstr(" Group: " + busy + " 2 articles imported, 0 skipped, "));
  EXPECT_THAT(log, HasSubstr(" Summary: inbound 2 groups, 2 articles imported, 0 skipped, "));
  EXPECT_FALSE(testing_support::file_exists(msg_area("idle"))) << "nothing to store, no area";

  // The same import into a file, from a home of its own.
  TempDir other_home;
  write_file(other_home.file("newsrc"), busy + ": \n" + idle + ": \n");
  std::string config = read_file(work.file("kelvo.cfg"));
  for (size_t at = config.find(home.path); at != std::string::npos;
       at = config.find(home.path, at + other_home.path.size()))
    config.replace(at, home.path.size(), other_home.path);
  write_file(work.file("kelvo.cfg"), config);
  auto in_file = run_program({KELVO_BINARY, "-i", "-v"}, work.path, {{"MAILGATE", other_home.path}});
  ASSERT_EQ(in_file.exit_status, 0) << in_file.out << in_file.err;
  EXPECT_EQ(in_file.out.find_first_of("\r\b%"), std::string::npos) << in_file.out;
  EXPECT_EQ('\n', in_file.out.back());
  std::vector<std::string> shown = testing_support::terminal_screen(without_times(on_terminal.out));
  EXPECT_EQ(lines_of(without_times(in_file.out)),
            std::vector<std::string>(shown.begin(), shown.end() - 1));
}

// The subjects of an area's messages, in their order.
std::vector<std::string> subjects_of(const std::vector<Dumped>& messages) {
  std::vector<std::string> subjects;
  for (const Dumped& message : messages) subjects.push_back(message.fields.at("subj"));
  return subjects;
}

std::vector<std::string> numbered_subjects(int from, int to) {
  std::vector<std::string> subjects;
  for (int n = from; n <= to; ++n) subjects.push_back(quoted("article " + std::to_string(n)));
  return subjects;
}

// Articles 1 to `count` of `group`, each with its number in its subject.
void post_numbered(const std::string& group, int from, int to) {
  for (int n = from; n <= to; ++n) {
    auto reply = inn_post("From: n@example.invalid\nNewsgroups: " + group + "\nSubject: article " +
                          std::to_string(n) + "\n\nbody\n");
    ASSERT_EQ(reply.code, 240) << reply.line;
  }
}

// A new group starts initialfetch articles before the server's last; the
// older ones are marked read. Once the group has a read set, every new
// article comes.
TEST_F(InboundInnTest, InitialFetchTakesOnlyTheLastArticlesOfANewGroup) {
  const std::string area = squish_area("initial");
  const std::string group = inn_new_group("kelvo.in.initial");
  post_numbered(group, 1, 10);
  subscribe({{group, area}}, "initialfetch 3\n");
  import();
  EXPECT_EQ(numbered_subjects(8, 10), subjects_of(dump(area)));
  EXPECT_EQ(group + ": 1-10\n", newsrc());
  post_numbered(group, 11, 15);
  import();
  EXPECT_EQ(numbered_subjects(8, 15), subjects_of(dump(area)));
  EXPECT_EQ(group + ": 1-15\n", newsrc());
}

// maxfetch caps each run; newsrc records only what was taken, and the
// next runs take the rest. With initialfetch the cap counts from the start
// the new group gets.
TEST_F(InboundInnTest, MaxFetchCapsEachRunAndTheRestComesNext) {
  const std::string area = msg_area("capped");
  const std::string group = inn_new_group("kelvo.in.capped");
  post_numbered(group, 1, 10);
  subscribe({{group, area}}, "initialfetch 7\nmaxfetch 3\n");
  auto first = import({"-v"});
  EXPECT_THAT(first.out, HasSubstr("    7 unread article(s) in " + group + "\n"
                                   "      3 of them this run (maxfetch 3)\n"));
  EXPECT_EQ(numbered_subjects(4, 6), subjects_of(dump(area)));
  EXPECT_EQ(group + ": 1-6\n", newsrc());
  import();
  EXPECT_EQ(group + ": 1-9\n", newsrc());
  auto last = import({"-v"});
  EXPECT_THAT(last.out, HasSubstr("    1 unread article(s) in " + group + "\nGroup "));
  EXPECT_EQ(numbered_subjects(4, 10), subjects_of(dump(area)));
  EXPECT_EQ(group + ": 1-10\n", newsrc());
}

// A group the server does not carry, and one it carries with nothing new,
// leave no area behind, for the inbound and the outbound job alike; the
// refusal is in the log with the group and its area.
TEST_F(InboundInnTest, AGroupWithNothingToStoreMakesNoArea) {
  const std::string missing = "kelvo.in.nosuch." + inn_unique_token();
  const std::string empty = inn_new_group("kelvo.in.empty");
  subscribe({{missing, squish_area("missing")}, {empty, msg_area("empty")}});
  auto run = run_program({KELVO_BINARY, "-i", "-o", "-l"}, work.path, {{"MAILGATE", home.path}});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_THAT(run.err, HasSubstr(": " + missing + "\n"));
  EXPECT_FALSE(testing_support::file_exists(home.file("missing.sqd")));
  EXPECT_FALSE(testing_support::file_exists(home.file("missing.sqi")));
  EXPECT_FALSE(testing_support::file_exists(msg_area("empty")));
  std::string log = read_file(home.file("kelvo.log"));
  EXPECT_THAT(log, HasSubstr(" Error: inbound " + missing + " 411 "));
  EXPECT_THAT(log, HasSubstr(": " + missing + " (area " + squish_area("missing") + ")\n"));
  EXPECT_THAT(log, HasSubstr(" Summary: inbound 1 group, 0 articles imported, 0 skipped, "));
}


// The texts of the charset tests, each in the sets it is tested in.
// "Grüße aus München"
const std::string kGermanUtf8 = "Gr\xc3\xbc\xc3\x9f" "e aus M\xc3\xbcnchen";
const std::string kGermanLatin1 = "Gr\xfc\xdf" "e aus M\xfcnchen";
// "Привет, мир"
const std::string kGreetingUtf8 =
    "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xd0\xbc\xd0\xb8\xd1\x80";
const std::string kGreetingCp866 = "\x8f\xe0\xa8\xa2\xa5\xe2, \xac\xa8\xe0";
const std::string kGreetingKoi8 = "\xf0\xd2\xc9\xd7\xc5\xd4, \xcd\xc9\xd2";
// "Café crème, naïve"
const std::string kFrenchUtf8 = "Caf\xc3\xa9 cr\xc3\xa8me, na\xc3\xafve";
const std::string kFrenchLatin1 = "Caf\xe9 cr\xe8me, na\xefve";
// "Добрый день"
const std::string kDayUtf8 =
    "\xd0\x94\xd0\xbe\xd0\xb1\xd1\x80\xd1\x8b\xd0\xb9 \xd0\xb4\xd0\xb5\xd0\xbd\xd1\x8c";
const std::string kDayCp866 = "\x84\xae\xa1\xe0\xeb\xa9 \xa4\xa5\xad\xec";
const std::string kDayKoi8 = "\xe4\xcf\xc2\xd2\xd9\xca \xc4\xc5\xce\xd8";
// "Съешь же ещё этих мягких французских булок"
const std::string kPangramUtf8 =
    "\xd0\xa1\xd1\x8a\xd0\xb5\xd1\x88\xd1\x8c \xd0\xb6\xd0\xb5 \xd0\xb5\xd1\x89\xd1\x91 "
    "\xd1\x8d\xd1\x82\xd0\xb8\xd1\x85 \xd0\xbc\xd1\x8f\xd0\xb3\xd0\xba\xd0\xb8\xd1\x85 "
    "\xd1\x84\xd1\x80\xd0\xb0\xd0\xbd\xd1\x86\xd1\x83\xd0\xb7\xd1\x81\xd0\xba\xd0\xb8\xd1\x85 "
    "\xd0\xb1\xd1\x83\xd0\xbb\xd0\xbe\xd0\xba";
const std::string kPangramCp866 =
    "\x91\xea\xa5\xe8\xec \xa6\xa5 \xa5\xe9\xf1 \xed\xe2\xa8\xe5 \xac\xef\xa3\xaa\xa8\xe5 "
    "\xe4\xe0\xa0\xad\xe6\xe3\xa7\xe1\xaa\xa8\xe5 \xa1\xe3\xab\xae\xaa";
const std::string kPangramCp1251 =
    "\xd1\xfa\xe5\xf8\xfc \xe6\xe5 \xe5\xf9\xb8 \xfd\xf2\xe8\xf5 \xec\xff\xe3\xea\xe8\xf5 "
    "\xf4\xf0\xe0\xed\xf6\xf3\xe7\xf1\xea\xe8\xf5 \xe1\xf3\xeb\xee\xea";
// "Иван"
const std::string kIvanUtf8 = "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd";
const std::string kIvanCp866 = "\x88\xa2\xa0\xad";

// Text and fields as kelvo-msgdump shows them: bytes outside printable
// ASCII as \xNN. The expected texts are written with "\n" where the
// message has a CR, which the dump shows as a line break.
std::string as_dumped(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
    if (c == '\n') out += '\n';
    else if (c == '\\') out += "\\\\";
    else if (c < 0x20 || c >= 0x7F) out += escaped;
    else out += static_cast<char>(c);
  }
  return out;
}

// One stored form of an article: in the CP866, the LATIN-1 and the UTF-8
// area, in that order.
struct InEachSet {
  std::string cp866;
  std::string latin1;
  std::string utf8;
  const std::string& in(size_t area) const { return area == 0 ? cp866 : area == 1 ? latin1 : utf8; }
};

struct CharsetArticle {
  const char* name;
  std::string headers;  // Subject, From and MIME lines, each ended by "\n"
  std::string body;
  InEachSet subject;
  InEachSet from;  // the From line in the text (the from-name is its value)
  InEachSet text;  // after the From line and the blank line, up to the origin
};

// The MIME lines of a single-part article.
std::string mime_lines(const std::string& content_type, const std::string& encoding) {
  return "MIME-Version: 1.0\nContent-Type: " + content_type + "\nContent-Transfer-Encoding: " +
         encoding + "\n";
}

// Every article goes to three groups at once, whose areas are in CP866,
// LATIN-1 (the charset key) and UTF-8 (the third field of the group's line).
TEST_F(InboundInnTest, ArticlesInEverySetAndEncodingAreStoredInTheSetOfEachArea) {
  const std::string from = "From: mime@example.invalid\n";
  const InEachSet from_line{"From: mime@example.invalid", "From: mime@example.invalid",
                            "From: mime@example.invalid"};
  auto same = [](const std::string& text) { return InEachSet{text, text, text}; };
  const std::string boundary = "=_mixed_" + inn_unique_token();
  const std::string left_out =
      "\n\n[Kelvo: left out 1 part: application/octet-stream \"data.bin\" 16 bytes]\n";
  const CharsetArticle articles[] = {
      {"UTF-8 quoted-printable",
       from + "Subject: utf-8 qp\n" + mime_lines("text/plain; charset=UTF-8", "quoted-printable"),
       "Gr=C3=BC=C3=9Fe aus M=C3=BC=\nnchen\n", same("utf-8 qp"), from_line,
       {"Grusse aus Munchen\n", kGermanLatin1 + "\n", kGermanUtf8 + "\n"}},
      {"UTF-8 base64",
       from + "Subject: utf-8 base64\n" + mime_lines("text/plain; charset=utf-8", "base64"),
       "0J/RgNC40LLQtdGCLCDQvNC40YAK\n", same("utf-8 base64"), from_line,
       {kGreetingCp866 + "\n", "Privet, mir\n", kGreetingUtf8 + "\n"}},
      {"ISO-8859-1 8bit",
       from + "Subject: latin-1 8bit\n" + mime_lines("text/plain; charset=ISO-8859-1", "8bit"),
       kFrenchLatin1 + "\n", same("latin-1 8bit"), from_line,
       {"Cafe creme, naive\n", kFrenchLatin1 + "\n", kFrenchUtf8 + "\n"}},
      {"KOI8-R 8bit", from + "Subject: koi8-r\n" + mime_lines("text/plain; charset=koi8-r", "8bit"),
       kDayKoi8 + "\n", same("koi8-r"), from_line,
       {kDayCp866 + "\n", "Dobry`j den`\n", kDayUtf8 + "\n"}},
      {"windows-1251 8bit",
       from + "Subject: windows-1251\n" + mime_lines("text/plain; charset=windows-1251", "8bit"),
       kPangramCp1251 + "\n", same("windows-1251"), from_line,
       // glibc transliterates Cyrillic as GOST 7.79 (system B) has it.
       {kPangramCp866 + "\n", "S``esh` zhe eshhyo e`tix myagkix franczuzskix bulok\n",
        kPangramUtf8 + "\n"}},
      {"multipart/alternative",
       from + "Subject: alternative\n" +
           mime_lines("multipart/alternative; boundary=\"alt\"", "7bit"),
       "--alt\n" + mime_lines("text/plain; charset=utf-8", "8bit") + "\n" + kGermanUtf8 +
           "\n--alt\nContent-Type: text/html; charset=utf-8\n\n<p><b>" + kGermanUtf8 +
           "</b></p>\n--alt--\n",
       same("alternative"), from_line,
       {"Grusse aus Munchen\n", kGermanLatin1 + "\n", kGermanUtf8 + "\n"}},
      {"multipart/mixed with an attachment",
       from + "Subject: mixed\n" +
           mime_lines("multipart/mixed; boundary=\"" + boundary + "\"", "7bit"),
       "This is a multi-part message in MIME format.\n--" + boundary + "\n" +
           mime_lines("text/plain; charset=koi8-r", "8bit") + "\n" + kGreetingKoi8 + "\n--" +
           boundary + "\nContent-Type: application/octet-stream\n" +
           "Content-Disposition: attachment; filename=\"data.bin\"\n" +
           "Content-Transfer-Encoding: base64\n\nAAECAwQFBgcICQoLDA0ODw==\n--" + boundary + "--\n",
       same("mixed"), from_line,
       {kGreetingCp866 + left_out, "Privet, mir" + left_out, kGreetingUtf8 + left_out}},
      {"a subject in two adjacent encoded words and an encoded name",
       "From: =?KOI8-R?B?6dfBzg==?= <ivan@example.invalid>\n"
       "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus?= =?UTF-8?Q?_M=C3=BCnchen?=\n",
       "adjacent words\n", {"Grusse aus Munchen", kGermanLatin1, kGermanUtf8},
       {"From: " + kIvanCp866 + " <ivan@example.invalid>", "From: Ivan <ivan@example.invalid>",
        "From: " + kIvanUtf8 + " <ivan@example.invalid>"},
       same("adjacent words\n")},
      {"a malformed encoded word", from + "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe aus?=\n",
       "malformed\n", same("=?UTF-8?Q?Gr=C3=BC=C3=9Fe aus?="), from_line, same("malformed\n")},
  };
  const std::string areas[] = {squish_area("cp866"), squish_area("latin1"), msg_area("utf8")};
  const std::string groups[] = {inn_new_group("kelvo.in.cp866"), inn_new_group("kelvo.in.latin1"),
                                inn_new_group("kelvo.in.utf8")};
  write_file(work.file("kelvo.cfg"),
             "from 2:250/10\nto All\ncharset LATIN-1\n" + testing_support::window_config_line() +
                 "newsserver 127.0.0.1:" +
                 std::to_string(inn_server_port()) + "\n" + groups[0] + " " + areas[0] +
                 " CP866\n" + groups[1] + " " + areas[1] + "\n" + groups[2] + " " + areas[2] +
                 " UTF-8\n");
  write_file(home.file("newsrc"), groups[0] + ": \n" + groups[1] + ": \n" + groups[2] + ": \n");
  for (const auto& article : articles)
    post(article.headers + "Newsgroups: " + groups[0] + "," + groups[1] + "," + groups[2] +
         "\n\n" + article.body);
  import();
  const char* chrs[] = {"CP866 2", "LATIN-1 2", "UTF-8 4"};
  for (size_t area = 0; area < std::size(areas); ++area) {
    SCOPED_TRACE(areas[area]);
    auto messages = dump(areas[area]);
    ASSERT_EQ(messages.size(), std::size(articles));
    for (size_t i = 0; i < messages.size(); ++i) {
      const CharsetArticle& article = articles[i];
      SCOPED_TRACE(article.name);
      const std::string& from_text = article.from.in(area);
      EXPECT_EQ(messages[i].fields.at("subj"), quoted(as_dumped(article.subject.in(area))));
      EXPECT_EQ(messages[i].fields.at("from"), quoted(as_dumped(from_text.substr(6))));
      EXPECT_EQ(messages[i].text, as_dumped(from_text) + "\n\n" + as_dumped(article.text.in(area)) +
                                      kGatewayOrigin);
      EXPECT_THAT(messages[i].ctrl, testing::Contains("CHRS: " + std::string(chrs[area])));
      EXPECT_THAT(messages[i].ctrl, testing::Contains("CHARSET: " + std::string(chrs[area])));
      // Decoded: no kludge sends a reader to decode the text again.
      for (const char* field : {"Content-Type", "Content-Transfer-Encoding", "MIME-Version"})
        EXPECT_EQ(kludges_of(messages[i], field), std::vector<std::string>{}) << field;
    }
  }
}

// A body line one character longer than a line read holds, ending in the
// end mark, and behind it lines shaped like the server's answer to the next
// ARTICLE: taken for the end of the article, its last piece would make the
// rest a message of the poster's choosing and lose the real next article.
TEST_F(InboundInnTest, APostedLineThatEndsInADotCannotForgeTheNextArticle) {
  const std::string area = squish_area("smuggled");
  const std::string group = subscribed_group("smuggled", area);
  const std::vector<std::string> body = {
      std::string(8191, 'A') + ".",         "220 2 <forged@example.invalid> article",
      "From: forger@example.invalid",       "Subject: forged",
      "",                                   "forged body",
      std::string(8191, 'B') + ".dot kept"};
  post("From: smuggler@example.invalid\nNewsgroups: " + group + "\nSubject: smuggler\n\n" +
       joined(body, "\n") + "\n");
  post("From: honest@example.invalid\nNewsgroups: " + group +
       "\nSubject: the real second\n\nbody\n");
  import();
  EXPECT_EQ(newsrc(), group + ": 1-2\n");
  auto messages = dump(area);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].fields.at("subj"), quoted("smuggler"));
  const std::string stored = "From: smuggler@example.invalid\n\n" + joined(body, "\n") + "\n";
  EXPECT_EQ(testing_support::runs_counted(messages[0].text),
            testing_support::runs_counted(stored + kGatewayOrigin));
  EXPECT_EQ(messages[1].fields.at("subj"), quoted("the real second"));
  EXPECT_EQ(testing_support::runs_counted(messages[1].text),
            "From: honest@example.invalid\n\nbody\n" + kGatewayOrigin);
}

// An article over maxarticle is marked read and reported, not stored, and
// the article behind it comes all the same.
TEST_F(InboundInnTest, AnArticleOverMaxArticleIsReportedAndTheNextOneStored) {
  const std::string area = squish_area("large");
  const std::string group = subscribed_group("large", area);
  std::string config = read_file(work.file("kelvo.cfg"));
  write_file(work.file("kelvo.cfg"), "maxarticle 4000\n" + config);
  std::string body;
  for (int i = 0; i < 100; ++i)
    body += "line " + std::to_string(i) + " " + std::string(60, 'x') + "\n";
  post("From: large@example.invalid\nNewsgroups: " + group + "\nSubject: too large\n\n" + body);
  post("From: small@example.invalid\nNewsgroups: " + group + "\nSubject: small\n\nbody\n");
  auto result = run_program({KELVO_BINARY, "-i", "-l"}, work.path, {{"MAILGATE", home.path}});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_THAT(result.err, testing::MatchesRegex("Article 1 not stored: [0-9]+ bytes, more than "
                                                "maxarticle 4000\\.\n"));
  EXPECT_THAT(read_file(home.file("kelvo.log")), HasSubstr(" Skip: ARTICLE 1 "));
  EXPECT_EQ(newsrc(), group + ": 1-2\n");
  auto messages = dump(area);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].fields.at("subj"), quoted("small"));
}

}  // namespace
