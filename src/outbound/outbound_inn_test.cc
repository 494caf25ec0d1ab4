// The outbound job end to end: `kelvo -o` posts the unsent messages of
// Squish bases and *.MSG directories to groups of each test's own on the
// tests' INN instance; the articles are read back from the server and the
// areas from disk, one aspect of the job per test.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "outbound/second_message_id.h"
#include "msgbase/kludge.h"
#include "settings/run_options.h"
#include "identity/testing/identity_test_support.h"
#include "mime/charset.h"
#include "msgapi/msgapi.h"
#include "outbound/testing/outbound_test_support.h"
#include "support/inn_server.h"
#include "support/test_support.h"

namespace {

using namespace identity_testing;
using namespace outbound_testing;
using testing_support::TempDir;

constexpr const char* kDomain = "Kelvo-E2E.Example";
constexpr const char* kOrigin = "Kelvo end-to-end gateway";

const std::string kLongLine =
    "Gateways carry words from one network to another; this line is far longer than seventy "
    "columns, so it must wrap twice at least before it ends here.";

EditorMessage unsent(const std::string& from, const std::string& subject, const std::string& text) {
  return EditorMessage{MSGLOCAL, from, subject, text};
}

// An area as a sysop's editor and the inbound job leave it: two unsent
// messages around one already sent and one stored by the inbound job.
std::vector<EditorMessage> mixed_messages() {
  return {
      unsent("Sysop Tester", "First unsent", "First line.\r" + kLongLine + "\r---\r"),
      EditorMessage{MSGLOCAL | MSGSENT, "Old Poster", "Already sent", "Old news.\r"},
      EditorMessage{MSGLOCAL | MSGSENT, "news.user@example.org", "Imported",
                    "From: news.user@example.org\r\rCame in from Usenet.\r---\r"
                    " * Origin: Kelvo gateway (Usenet)"},
      unsent("Jane.Doe@Example.NET  ", "Second unsent",
             "Short one.\r---\r * Origin: Test point (2:250/10.1)\r"),
  };
}
const std::set<size_t> kUnsentOfMixed = {0, 3};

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

std::vector<Article> group_articles(const std::string& group, long* last_number = nullptr) {
  std::vector<Article> articles;
  for (const std::string& text : testing_support::inn_group_articles(group, last_number)) articles.push_back(parse_article(text));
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

// The two kinds of area, and where posting a message changes bytes.
struct AreaKind {
  const char* name;
  const char* prefix;  // of the area's path in kelvo.cfg: "" for a *.MSG directory
  std::string (*file_of)(uint32_t number);  // the file holding a message's attributes
  std::optional<size_t> attr_offset;        // of the attribute word in that file
  uint8_t sent_bit;                         // as it is stored
  // The counter of changes that every rewrite advances, in that file.
  std::optional<size_t> counter_offset;
};
const AreaKind kAreaKinds[] = {
    {"squish", "$", [](uint32_t) { return std::string("area.sqd"); }, std::nullopt, MSGSENT, std::nullopt},
    {"msg", "", [](uint32_t number) { return std::to_string(number) + ".msg"; }, 186, MSGSENT, std::nullopt},
    {"jam", "!", [](uint32_t) { return std::string("area.jhr"); }, std::nullopt, 0x10, 8},
};

// A group of a test's own and the area, in a folder of its own, that
// feeds it.
struct Subscription {
  std::string group;
  std::string area;  // "$" and the base for Squish
  std::string dir;
  std::string charset = "";  // the third field of the group's line, none when empty
};

struct OutboundInnTest : ::testing::Test {
  Subscription subscription(const AreaKind& kind, const std::vector<EditorMessage>& messages) {
    Subscription made;
    made.group = testing_support::inn_new_group(std::string("kelvo.out.") + kind.name);
    made.dir = home.file("area" + std::to_string(++areas_made));
    bool folder_of_files = *kind.prefix != '\0';
    made.area = folder_of_files ? kind.prefix + made.dir + "/area" : made.dir;
    if (folder_of_files) std::filesystem::create_directories(made.dir);
    store_messages(made.area, messages);
    return made;
  }

  // One group of each kind of area, whose areas hold `messages`.
  std::vector<Subscription> one_of_each_kind(const std::vector<EditorMessage>& messages) {
    std::vector<Subscription> made;
    for (const AreaKind& kind : kAreaKinds) made.push_back(subscription(kind, messages));
    return made;
  }

  void configure(const std::vector<Subscription>& subscriptions) {
    // One posting connection, so that the server numbers the articles in
    // the order of the area.
    std::string config = "from 2:250/10\ndomain " + std::string(kDomain) + "\norigin \"" + kOrigin +
                         "\"\nnewsserver 127.0.0.1:" +
                         std::to_string(testing_support::inn_server_port()) +
                         "\npostconnections 1\n";
    std::string newsrc;
    for (const Subscription& s : subscriptions) {
      config += s.group + " " + s.area + (s.charset.empty() ? "" : " " + s.charset) + "\n";
      newsrc += s.group + ": \n";
    }
    testing_support::write_file(home.file("kelvo.cfg"), config);
    testing_support::write_file(home.file("newsrc"), newsrc);
  }

  // One run, which every test expects to end well and quietly.
  testing_support::ProgramResult run_kelvo(const std::vector<std::string>& switches) {
    std::vector<std::string> argv{KELVO_BINARY};
    argv.insert(argv.end(), switches.begin(), switches.end());
    testing_support::ProgramResult result =
        testing_support::run_program(argv, home.path, {{"MAILGATE", home.path}});
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    return result;
  }

  TempDir home;
  int areas_made = 0;
};

// Each case is an unsent message, posted from an area of each kind.
TEST_F(OutboundInnTest, ArticleHeadersNameTheGroupThePosterAndTheOrigin) {
  struct FromCase {
    const char* name;
    std::string from;
    std::string address;
  };
  const FromCase cases[] = {
      {"a name becomes an address in the lower-cased domain", "Sysop Tester",
       "sysop.tester@kelvo-e2e.example"},
      {"an address is taken lower-cased, without trailing blanks", "Jane.Doe@Example.NET  ",
       "jane.doe@example.net"},
      {"an empty name", "", "unknown@kelvo-e2e.example"},
      {"a blank name", "    ", "unknown@kelvo-e2e.example"},
      {"nothing but specials", "<>()[],;:\\\"", "unknown@kelvo-e2e.example"},
      {"two at signs", "a@b@c", "a.b.c@kelvo-e2e.example"},
      {"a doubled dot", "dr..who", "dr.who@kelvo-e2e.example"},
      {"a trailing dot", "john.smith.", "john.smith@kelvo-e2e.example"},
      {"a comma and a dot", "smith,.john", "smith.john@kelvo-e2e.example"},
      {"a colon", "bob:sysop", "bob.sysop@kelvo-e2e.example"},
      {"a leading dot", ".dot.start", "dot.start@kelvo-e2e.example"},
  };
  std::vector<EditorMessage> messages;
  for (size_t i = 0; i < std::size(cases); ++i)
    messages.push_back(unsent(cases[i].from, "Header case " + std::to_string(i), "Text.\r---\r"));
  std::vector<Subscription> subscriptions = one_of_each_kind(messages);
  configure(subscriptions);

  run_kelvo({"-o"});

  for (const Subscription& s : subscriptions) {
    SCOPED_TRACE(s.area);
    std::vector<Article> articles = group_articles(s.group);
    ASSERT_EQ(articles.size(), std::size(cases));
    for (size_t i = 0; i < articles.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      const auto& headers = articles[i].headers;
      EXPECT_EQ(headers.at("Newsgroups"), s.group);
      EXPECT_EQ(headers.at("From"), cases[i].address);
      EXPECT_EQ(headers.at("Subject"), "Header case " + std::to_string(i));
      EXPECT_EQ(headers.at("Organization"), kOrigin);
      EXPECT_EQ(headers.count("X-To") + headers.count("To"), 0u);
    }
  }
}

// Each case is the text of an unsent message, posted from an area of each
// kind, and the body the server serves of it.
TEST_F(OutboundInnTest, BodiesWrapKeepTheirDotsAndEndAtTheTearLine) {
  struct BodyCase {
    const char* name;
    std::string text;
    std::vector<std::string> body;
  };
  const BodyCase cases[] = {
      {"a long line wraps at blanks", "First line.\r" + kLongLine + "\r---\r",
       {"First line.", "Gateways carry words from one network to another; this line is far",
        " longer than seventy columns, so it must wrap twice at least before", " it ends here.", ""}},
      {"lines of dots come through the server's dot stuffing", ".\r..two dots\r.leading dot\r---\r",
       {".", "..two dots", ".leading dot", ""}},
      // Not at the start of the text: a *.MSG reader skips line breaks there.
      {"empty lines stay, and Latin-1 bytes come out in UTF-8",
       "Before.\r\rLatin-1: caf\xe9 \xfc" "ber na\xefve \xa9\r\r---\r",
       {"Before.", "", "Latin-1: caf\u00e9 \u00fc" "ber na\u00efve \u00a9", "", ""}},
      {"the tear line ends the body: origin, SEEN-BY and PATH stay behind",
       "Long lines.\r--- GoldED+/LNX 1.1.5\r * Origin: Test point (2:250/10.1)\r"
       "SEEN-BY: 250/10 20\r\x01PATH: 250/10\r",
       {"Long lines.", ""}},
      {"a bare tear line ends the body too", "Short one.\r---\r * Origin: Test point (2:250/10.1)\r",
       {"Short one.", ""}},
  };
  std::vector<EditorMessage> messages;
  for (size_t i = 0; i < std::size(cases); ++i)
    messages.push_back(unsent("Sysop Tester", "Body case " + std::to_string(i), cases[i].text));
  std::vector<Subscription> subscriptions = one_of_each_kind(messages);
  configure(subscriptions);

  run_kelvo({"-o"});

  for (const Subscription& s : subscriptions) {
    SCOPED_TRACE(s.area);
    std::vector<Article> articles = group_articles(s.group);
    ASSERT_EQ(articles.size(), std::size(cases));
    for (size_t i = 0; i < articles.size(); ++i) {
      EXPECT_EQ(articles[i].headers.at("Subject"), "Body case " + std::to_string(i));
      EXPECT_EQ(articles[i].body, cases[i].body) << cases[i].name;
    }
  }
}

// Each case is a message of a kind of MSGID, or without one, posted from
// an area of each kind: its Message-ID is derived from the message. The
// sysop then clears the sent bits by hand: the next run offers the same
// Message-IDs, which the server already has, and nothing is posted twice.
// Over 1, 2 and 4 posting connections: every message reaches the server
// once, under the Message-ID derived from it, and is marked sent. The
// group between two small ones has more than a posting's worth, so that
// posts of neighbouring groups go out together and one group's go out in
// several.
TEST_F(OutboundInnTest, SeveralPostingConnectionsPostEachMessageOnce) {
  for (int connections : {1, 2, 4}) {
    SCOPED_TRACE(std::to_string(connections) + " connections");
    std::vector<Subscription> subscriptions;
    std::map<std::string, size_t> sizes;
    for (size_t k = 0; k < std::size(kAreaKinds); ++k) {
      size_t count = std::vector<size_t>{12, 130, 7}[k % 3];
      std::vector<EditorMessage> messages;
      for (size_t n = 0; n < count; ++n)
        messages.push_back(unsent("Sysop Tester", "Parallel " + std::to_string(n), "Text.\r---\r"));
      subscriptions.push_back(subscription(kAreaKinds[k], messages));
      sizes[subscriptions.back().area] = count;
    }
    configure(subscriptions);
    std::string config = testing_support::read_file(home.file("kelvo.cfg"));
    config.replace(config.find("postconnections 1"), 17,
                   "postconnections " + std::to_string(connections));
    testing_support::write_file(home.file("kelvo.cfg"), config);

    run_kelvo({"-o"});

    for (const Subscription& s : subscriptions) {
      SCOPED_TRACE(s.area);
      std::map<std::string, int> expected, found;
      for (const StoredMessage& message : read_area(s.area)) {
        EXPECT_EQ(message.header.attr & MSGSENT, MSGSENT) << message.header.subj;
        ++expected[derived_message_id(message, kDefaultFtnDomain)];
      }
      for (const std::string& id : testing_support::inn_group_message_ids(s.group)) ++found[id];
      EXPECT_EQ(expected.size(), sizes[s.area]);
      EXPECT_EQ(found, expected);
    }
  }
}

TEST_F(OutboundInnTest, MessageIdsComeFromTheMessagesSoARepostIsNoSecondArticle) {
  struct IdCase {
    const char* name;
    std::string (*control)();  // new MSGIDs for each area: one MSGID is one article
    const char* form;
  };
  const IdCase cases[] = {
      {"a point's MSGID", [] { return editor_control(fresh_msgid()); }, "<MSGID_2=3A250=2F10.1_"},
      {"another gateway's MSGID",
       [] {
         return editor_control("<" + testing_support::inn_unique_token() +
                               "@gate.other.example> 1a2b3c4d");
       },
       "<"},
      {"no MSGID", [] { return std::string("\x01PID: Old-Editor 1"); }, "<NOMSGID_2=3A250=2F10.0_"},
  };
  std::vector<Subscription> subscriptions;
  for (const AreaKind& kind : kAreaKinds) {
    std::vector<EditorMessage> messages;
    for (size_t i = 0; i < std::size(cases); ++i) {
      // Subjects of their own: a message without MSGID is known by its
      // sender, names, subject and date.
      messages.push_back(unsent("Sysop Tester",
                                "Id case " + std::to_string(i) + " " + testing_support::inn_unique_token(),
                                "Text.\r---\r"));
      messages.back().control = cases[i].control();
    }
    subscriptions.push_back(subscription(kind, messages));
  }
  configure(subscriptions);
  std::time_t started = std::time(nullptr);

  run_kelvo({"-o"});

  std::time_t ended = std::time(nullptr);
  std::map<std::string, long> last_numbers;
  for (const Subscription& s : subscriptions) {
    SCOPED_TRACE(s.area);
    std::vector<Article> articles = group_articles(s.group, &last_numbers[s.group]);
    std::vector<StoredMessage> stored = read_area(s.area);
    ASSERT_EQ(articles.size(), std::size(cases));
    for (size_t i = 0; i < articles.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      std::string id = articles[i].headers.at("Message-ID");
      EXPECT_EQ(id, derived_message_id(stored[i], kDefaultFtnDomain));
      EXPECT_EQ(id.rfind(cases[i].form, 0), 0u) << id;
      if (i == 1) {
        EXPECT_EQ(id + " 1a2b3c4d", kludge_find(stored[i].ctrl, "MSGID")) << "the MSGID's own";
      }
      std::set<std::string> run_dates;
      for (std::time_t t = started; t <= ended; ++t) run_dates.insert(utc_date(t));
      EXPECT_EQ(run_dates.count(articles[i].headers.at("Date")), 1u) << "Date is the time of posting";
    }
  }

  for (const Subscription& s : subscriptions) clear_sent_bits(s.area);
  run_kelvo({"-o", "-l"});

  std::string log = testing_support::read_file(home.file("kelvo.log"));
  for (const Subscription& s : subscriptions) {
    SCOPED_TRACE(s.area);
    long last = 0;
    EXPECT_EQ(group_articles(s.group, &last).size(), std::size(cases));
    EXPECT_EQ(last, last_numbers[s.group]) << "no second article";
    for (const StoredMessage& message : read_area(s.area))
      EXPECT_EQ(message.header.attr & MSGSENT, MSGSENT) << "message " << message.number;
    const std::string settled =
        " To:   " + s.group + " sysop.tester@kelvo-e2e.example (already there: 441 435 Duplicate)\n";
    size_t count = 0;
    for (size_t at = log.find(settled); at != std::string::npos; at = log.find(settled, at + 1)) ++count;
    EXPECT_EQ(count, std::size(cases)) << log;
  }
}

// Anyone who reads the echo can post under the Message-ID Kelvo will
// derive. A forgery there is said, and the message goes out under its
// second form; another gateway's copy of the same message (the same
// subject and text, wrapped and ended otherwise) is this message, and
// settles it as posted.
TEST_F(OutboundInnTest, APreemptedMessageIdIsSaidAndTheMessageGoesOutUnderItsSecond) {
  const std::string text = "The words of the message, long enough to be wrapped otherwise by "
                           "another gateway than Kelvo wraps them.\r---\r";
  std::vector<EditorMessage> messages = {unsent("Sysop Tester", "Forged before", text),
                                         unsent("Sysop Tester", "Copied before", text)};
  for (EditorMessage& message : messages) message.control = editor_control(fresh_msgid());
  Subscription s = subscription(kAreaKinds[0], messages);
  configure({s});
  std::vector<StoredMessage> stored = read_area(s.area);
  const std::string forged_id = derived_message_id(stored[0], kDefaultFtnDomain);
  const std::string copied_id = derived_message_id(stored[1], kDefaultFtnDomain);
  auto post = [&](const std::string& id, const std::string& subject, const std::string& body) {
    auto reply = testing_support::inn_post("Newsgroups: " + s.group +
                                           "\nFrom: forger@x.invalid\nSubject: " + subject +
                                           "\nMessage-ID: " + id + "\n\n" + body);
    ASSERT_EQ(reply.code, 240) << reply.line;
  };
  post(forged_id, "Forged before", "Something else entirely.\n");
  post(copied_id, "Copied before",
       "The words of the message, long enough to be wrapped\notherwise by another gateway than "
       "Kelvo\nwraps them.\n\n--- OtherGate 1.0\n * Origin: elsewhere (2:1/1)\n");

  std::vector<std::string> argv{KELVO_BINARY, "-o"};
  testing_support::ProgramResult run =
      testing_support::run_program(argv, home.path, {{"MAILGATE", home.path}});

  const std::string second = message_id_second(forged_id, stored[0].header, stored[0].text,
                                               kDefaultFtnDomain);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "Error: " + s.group + " message 1 \"Forged before\": its Message-ID " +
                         forged_id + " was taken on the server by another article; it is "
                         "posted as " + second + ".\n");
  std::vector<Article> articles = group_articles(s.group);
  ASSERT_EQ(articles.size(), 3u);
  EXPECT_EQ(articles[2].headers.at("Message-ID"), second);
  EXPECT_EQ(articles[2].headers.at("Subject"), "Forged before");
  for (const StoredMessage& message : read_area(s.area))
    EXPECT_EQ(message.header.attr & MSGSENT, MSGSENT) << "message " << message.number;

  // Posted again (the sent bits cleared by hand), the forgery is met and
  // said again, and the second form is the repeat's too.
  const std::string said = run.err;
  clear_sent_bits(s.area);
  run = testing_support::run_program(argv, home.path, {{"MAILGATE", home.path}});
  EXPECT_EQ(run.err, said);
  EXPECT_EQ(group_articles(s.group).size(), 3u);
}

// An article the server refuses for what it holds (here: a group that takes
// no postings) would be refused on every run: it is marked sent, and the
// refusal is named.
TEST_F(OutboundInnTest, AnArticleTheServerRefusesIsMarkedSentAndNamed) {
  Subscription s = subscription(kAreaKinds[0], {unsent("Sysop Tester", "Refused one", "Text.\r")});
  s.group = "kelvo.out.no-posting." + testing_support::inn_unique_token();
  testing_support::inn_add_group(s.group, 'n');
  configure({s});

  std::vector<std::string> argv{KELVO_BINARY, "-o", "-l"};
  testing_support::ProgramResult run =
      testing_support::run_program(argv, home.path, {{"MAILGATE", home.path}});

  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "Article not accepted by server; not posted.\n441 Postings to \"" + s.group +
                         "\" are not allowed here\nRefused: " + s.group +
                         " message 1 \"Refused one\": marked sent, not offered again.\n");
  EXPECT_EQ(read_area(s.area)[0].header.attr & MSGSENT, MSGSENT);
  std::string log = testing_support::read_file(home.file("kelvo.log"));
  EXPECT_NE(log.find(" Refused: " + s.group + " message 1 \"Refused one\": 441 Postings to \"" +
                     s.group + "\" are not allowed here\n"),
            std::string::npos)
      << log;
}

// A server that will not take articles now (here: a reader that wants a
// login, 480, and kelvo.cfg names none) leaves the messages unsent; once
// it takes them, the next run posts them.
TEST_F(OutboundInnTest, ARefusalNotAboutTheArticleLeavesItForTheNextRun) {
  std::vector<Subscription> subscriptions = one_of_each_kind(
      {unsent("Sysop Tester", "one", "1\r---\r"), unsent("Sysop Tester", "two", "2\r---\r")});
  configure(subscriptions);
  std::string config = testing_support::read_file(home.file("kelvo.cfg"));
  std::string login_reader = "newsserver 127.0.0.1:" +
      std::to_string(testing_support::inn_reader_port(testing_support::InnReader::kLogin)) + "\n";
  std::string plain = "newsserver 127.0.0.1:" + std::to_string(testing_support::inn_server_port()) + "\n";
  testing_support::write_file(home.file("kelvo.cfg"), login_reader + config);

  std::vector<std::string> argv{KELVO_BINARY, "-o"};
  testing_support::ProgramResult refused =
      testing_support::run_program(argv, home.path, {{"MAILGATE", home.path}});

  // Each group tries again on a connection of its own; the groups' outcomes
  // are said once their posts are settled, together.
  std::string expected_err;
  std::string stopped;
  for (const Subscription& s : subscriptions) {
    // An echo directory leaves 1.msg to the tossers' high-water mark.
    std::string first = std::to_string(read_area(s.area)[0].number);
    expected_err += "The news server asks for a login, and kelvo.cfg names no authfile.\n"
                    "480 Authentication required for command\n";
    stopped += s.group + ": posting stopped at message " + first +
               " \"one\", which stays unsent for the next run.\n";
  }
  expected_err += stopped;
  EXPECT_EQ(refused.err, expected_err);
  for (const Subscription& s : subscriptions) {
    SCOPED_TRACE(s.area);
    for (const StoredMessage& message : read_area(s.area))
      EXPECT_EQ(message.header.attr & MSGSENT, 0u) << "message " << message.number;
  }

  testing_support::write_file(home.file("kelvo.cfg"), plain + config);
  run_kelvo({"-o"});

  for (const Subscription& s : subscriptions) {
    SCOPED_TRACE(s.area);
    EXPECT_EQ(group_articles(s.group).size(), 2u);
    for (const StoredMessage& message : read_area(s.area))
      EXPECT_EQ(message.header.attr & MSGSENT, MSGSENT) << "message " << message.number;
  }
}

// Each case is a kind of area holding messages unsent, sent and imported:
// only the unsent ones are posted, and each gains the sent bit, one byte
// on disk.
TEST_F(OutboundInnTest, PostingSetsTheSentBitAndChangesNoOtherByte) {
  for (const AreaKind& kind : kAreaKinds) {
    SCOPED_TRACE(kind.name);
    Subscription s = subscription(kind, mixed_messages());
    configure({s});
    std::map<std::string, std::string> files_before = directory_files(s.dir);
    std::vector<StoredMessage> before = read_area(s.area);

    run_kelvo({"-o"});

    std::vector<Article> articles = group_articles(s.group);
    ASSERT_EQ(articles.size(), 2u);
    EXPECT_EQ(articles[0].headers.at("Subject"), "First unsent");
    EXPECT_EQ(articles[1].headers.at("Subject"), "Second unsent");

    std::vector<StoredMessage> after = read_area(s.area);
    ASSERT_EQ(after.size(), before.size());
    std::map<std::string, size_t> expected_changes;
    for (size_t i = 0; i < after.size(); ++i) {
      XMSG expected = before[i].header;
      if (kUnsentOfMixed.count(i) != 0) {
        expected.attr |= MSGSENT;
        ++expected_changes[kind.file_of(before[i].number)];
      }
      EXPECT_TRUE(same_header(after[i].header, expected)) << "message " << i + 1;
      EXPECT_EQ(after[i].text, before[i].text) << "message " << i + 1;
      EXPECT_EQ(after[i].ctrl, before[i].ctrl) << "message " << i + 1;
    }

    std::map<std::string, std::string> files_after = directory_files(s.dir);
    ASSERT_EQ(files_after.size(), files_before.size());
    std::map<std::string, size_t> changed;
    for (const auto& [name, bytes] : files_after) {
      ASSERT_EQ(bytes.size(), files_before[name].size()) << name;
      std::vector<ByteChange> changes = byte_changes(files_before[name], bytes);
      std::erase_if(changes, [&](const ByteChange& change) {
        return kind.counter_offset && change.offset >= *kind.counter_offset && change.offset < *kind.counter_offset + 4;
      });
      if (!changes.empty()) changed[name] = changes.size();
      for (const ByteChange& change : changes) {
        EXPECT_EQ(change.before ^ change.after, kind.sent_bit) << name << " at " << change.offset;
        if (kind.attr_offset) {
          EXPECT_EQ(change.offset, *kind.attr_offset) << name << ": the attribute word";
        }
      }
    }
    EXPECT_EQ(changed, expected_changes) << "one attribute byte per posted message";
  }
}

TEST_F(OutboundInnTest, ASecondRunFindsEverythingSentAndPostsNothing) {
  std::vector<Subscription> subscriptions = one_of_each_kind(mixed_messages());
  configure(subscriptions);
  run_kelvo({"-o"});
  std::map<std::string, long> last_numbers;
  std::map<std::string, std::map<std::string, std::string>> files;
  for (const Subscription& s : subscriptions) {
    ASSERT_EQ(group_articles(s.group, &last_numbers[s.group]).size(), 2u);
    files[s.dir] = directory_files(s.dir);
  }

  testing_support::ProgramResult again = run_kelvo({"-o"});

  EXPECT_EQ(again.out.find('\b'), std::string::npos) << again.out;
  for (const Subscription& s : subscriptions) {
    SCOPED_TRACE(s.area);
    long last = 0;
    EXPECT_EQ(group_articles(s.group, &last).size(), 2u);
    EXPECT_EQ(last, last_numbers[s.group]);
    EXPECT_EQ(directory_files(s.dir), files[s.dir]);
  }
}

// On a terminal each group's line counts the messages taken for posting.
// The groups' posts go out together after their lines, over a posting
// connection whose "Connecting" comes on a line of its own, and then each
// group's outcome follows, in the groups' order.
TEST_F(OutboundInnTest, TheConsoleCountsAndTheLogNamesEachPostedMessage) {
  std::vector<Subscription> subscriptions = one_of_each_kind(mixed_messages());
  configure(subscriptions);

  testing_support::ProgramResult run = testing_support::run_program_on_terminal(
      {KELVO_BINARY, "-o", "-l", "-v"}, home.path, {{"MAILGATE", home.path}});
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");

  std::vector<std::string> screen = testing_support::terminal_screen(run.out);
  std::vector<std::string> expected;
  for (const Subscription& s : subscriptions) {
    char stem[128];
    std::snprintf(stem, sizeof stem, "%-60s      ", s.group.c_str());
    expected.push_back(std::string(stem) + "   2");
  }
  auto lines = std::search(screen.begin(), screen.end(), expected.begin(), expected.end());
  ASSERT_NE(lines, screen.end()) << run.out;
  EXPECT_TRUE(lines[-1].starts_with("Connecting to ")) << run.out;
  lines += static_cast<long>(subscriptions.size());
  EXPECT_TRUE(lines[0].starts_with("Connecting to ")) << run.out;
  for (const Subscription& s : subscriptions)
    EXPECT_TRUE((++lines)->starts_with("Group " + s.group + ": 2 messages posted, 0 refused, "))
        << run.out;
  EXPECT_TRUE(screen[screen.size() - 2].starts_with(
      "Summary: outbound " + std::to_string(subscriptions.size()) + " groups, " +
      std::to_string(2 * subscriptions.size()) + " messages posted, 0 refused, "))
      << run.out;
  std::string log = testing_support::read_file(home.file("kelvo.log"));
  for (const Subscription& s : subscriptions) {
    EXPECT_NE(log.find(" To:   " + s.group + " sysop.tester@kelvo-e2e.example\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" To:   " + s.group + " jane.doe@example.net\n"), std::string::npos) << log;
  }
}

// -i and -o in one run: what the inbound job has just stored from the
// server goes into the area marked sent, and the outbound job that follows
// posts only the messages written locally.
TEST_F(OutboundInnTest, ImportedArticlesAreNotPostedBack) {
  Subscription s = subscription(kAreaKinds[0], mixed_messages());
  configure({s});
  testing_support::InnReply posted = testing_support::inn_post(
      "Newsgroups: " + s.group +
      "\nFrom: Usenet Reader <reader@example.org>\nSubject: From the news side\n\n"
      "An article that comes in with -i.\n");
  ASSERT_EQ(posted.code, 240) << posted.line;
  size_t stored_before = read_area(s.area).size();

  testing_support::ProgramResult run = run_kelvo({"-i", "-o"});

  std::vector<StoredMessage> after = read_area(s.area);
  ASSERT_EQ(after.size(), stored_before + 1) << run.out;
  const StoredMessage& imported = after.back();
  EXPECT_EQ(std::string(imported.header.subj), "From the news side");
  EXPECT_EQ(imported.header.attr & (MSGLOCAL | MSGSENT), MSGLOCAL | MSGSENT);
  std::vector<Article> articles = group_articles(s.group);
  ASSERT_EQ(articles.size(), 3u) << "the news article and the two unsent messages";
  EXPECT_EQ(articles[0].headers.at("Subject"), "From the news side");
  EXPECT_EQ(articles[1].headers.at("Subject"), "First unsent");
  EXPECT_EQ(articles[2].headers.at("Subject"), "Second unsent");
}

// UTF-8 text as a message in `set` holds it.
std::string in_set(const std::string& utf8, const std::string& set) {
  return charset_convert(utf8, "UTF-8", set)->text;
}

// A header field of a served article read back by the tests' own decoder,
// every encoded word checked to hold whole characters.
std::string decoded_field(const std::string& article, const std::string& name) {
  std::optional<std::string> value = article_header_value(article, name);
  if (!value) return "(no " + name + ")";
  DecodedValue decoded = decode_utf8_words(*value);
  EXPECT_EQ(decoded.faults, std::vector<std::string>{}) << name << ": " << *value;
  return decoded.text;
}

// Each case is a message written in a set, here in UTF-8: the server takes
// every one, and what it serves reads as the message did. The CP866 and
// LATIN-1 areas are named so on their groups' lines, the CP437 one by the
// charset key; a CHRS kludge overrides the area's set. In CP866 byte 0x8D
// is the letter EN and in CP437 i with grave: text, not a soft line end.
TEST_F(OutboundInnTest, MessagesInCp866Cp437AndLatin1ReachTheServerAndReadAsWritten) {
  struct SetCase {
    const char* name;
    const char* set;      // the message's bytes
    std::string control;  // an editor's kludges besides its MSGID
    std::string from, subject, text;
    std::string from_field, subject_field;
    std::vector<std::string> body;
  };
  // 20 words of 5 letters: the first line breaks before the 12th word, at
  // the 66th character (and the 121st byte).
  auto words = [](int count) {
    std::string line = "слово";
    for (int i = 1; i < count; ++i) line += " слово";
    return line;
  };
  const std::string word_line = words(20), first_11 = words(11);
  const SetCase cases[] = {
      {"CP866 subject, name and text", "CP866", "", "Иван Петров", "Новости: всё хорошо",
       "Привет, мир!\rНа улице снег.\r" + word_line + "\r--- GoldED+\r * Origin: Нижний (2:5020/1)\r",
       "Иван Петров <ivan.petrov@kelvo-e2e.example>", "Новости: всё хорошо",
       {"Привет, мир!", "На улице снег.", first_11, word_line.substr(first_11.size()), ""}},
      {"CP437 subject, name and text", "CP437", "", "Jörg Müller", "Grüße aus Köln",
       "Schöne Grüße, ìì.\r---\r", "Jörg Müller <jorg.muller@kelvo-e2e.example>", "Grüße aus Köln",
       {"Schöne Grüße, ìì.", ""}},
      {"LATIN-1 subject, name and text with a soft CR", "LATIN-1", "", "François Café",
       "Ça va? Déjà vu", "Voilà\u008dla suite.\r---\r", "François Café <francois.cafe@kelvo-e2e.example>",
       "Ça va? Déjà vu", {"Voilà", "la suite.", ""}},
      {"an empty subject", "CP866", "", "Sysop Tester", "", "Текст.\r---\r",
       "sysop.tester@kelvo-e2e.example", "(no subject)", {"Текст.", ""}},
      {"an empty text", "CP866", "", "Sysop Tester", "Пусто", "", "sysop.tester@kelvo-e2e.example",
       "Пусто", {"", ""}},
      {"a text of a tear line and origin only", "CP437", "", "Sysop Tester", "Tear", "---\r * Origin: x\r",
       "sysop.tester@kelvo-e2e.example", "Tear", {""}},
      {"a CHRS kludge naming CP866 in a LATIN-1 area", "CP866", "\x01" "CHRS: CP866 2", "Борис",
       "Тема", "Текст.\r---\r", "Борис <boris@kelvo-e2e.example>", "Тема", {"Текст.", ""}},
  };
  // Each case goes to the area of its set; the kludge case to LATIN-1's.
  std::map<std::string, std::vector<size_t>> cases_of_area{{"CP866", {}}, {"CP437", {}}, {"LATIN-1", {}}};
  std::map<std::string, std::vector<EditorMessage>> messages;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const SetCase& c = cases[i];
    std::string area = c.control.find("CHRS") != std::string::npos ? "LATIN-1" : c.set;
    EditorMessage message = unsent(in_set(c.from, c.set), in_set(c.subject, c.set), in_set(c.text, c.set));
    // A MSGID of its own each: one MSGID is one article on the server.
    message.control = "\x01MSGID: " + fresh_msgid() + c.control;
    messages[area].push_back(message);
    cases_of_area[area].push_back(i);
  }
  ASSERT_NE(messages["CP866"][0].text.find('\x8d'), std::string::npos);
  ASSERT_NE(messages["CP437"][0].text.find('\x8d'), std::string::npos);
  std::map<std::string, Subscription> subscriptions;
  subscriptions["CP866"] = subscription(kAreaKinds[0], messages["CP866"]);
  subscriptions["CP866"].charset = "CP866";
  subscriptions["CP437"] = subscription(kAreaKinds[1], messages["CP437"]);
  subscriptions["LATIN-1"] = subscription(kAreaKinds[0], messages["LATIN-1"]);
  subscriptions["LATIN-1"].charset = "latin1";
  configure({subscriptions["CP866"], subscriptions["CP437"], subscriptions["LATIN-1"]});
  testing_support::write_file(home.file("kelvo.cfg"),
                              testing_support::read_file(home.file("kelvo.cfg")) + "charset CP437\n");

  run_kelvo({"-o"});

  for (const auto& [area, indexes] : cases_of_area) {
    std::vector<std::string> served = testing_support::inn_group_articles(subscriptions[area].group);
    ASSERT_EQ(served.size(), indexes.size()) << area << ": the server took every article";
    for (size_t k = 0; k < served.size(); ++k) {
      const SetCase& c = cases[indexes[k]];
      SCOPED_TRACE(c.name);
      const std::string& article = served[k];
      EXPECT_EQ(bad_header_lines(article), std::vector<std::string>{});
      EXPECT_EQ(decoded_field(article, "From"), c.from_field);
      EXPECT_EQ(decoded_field(article, "Subject"), c.subject_field);
      EXPECT_EQ(article_header_value(article, "MIME-Version"), "1.0");
      EXPECT_EQ(article_header_value(article, "Content-Type"), "text/plain; charset=UTF-8");
      bool ascii = std::all_of(c.body.begin(), c.body.end(), [](const std::string& line) {
        return std::all_of(line.begin(), line.end(), [](char b) { return (b & 0x80) == 0; });
      });
      EXPECT_EQ(article_header_value(article, "Content-Transfer-Encoding"), ascii ? "7bit" : "8bit");
      EXPECT_EQ(parse_article(article).body, c.body);
    }
  }
}

}  // namespace
