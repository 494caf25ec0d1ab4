// Messages that cross the gateway and meet it again, through the tests'
// INN and Debian's crashmail as the tosser beside it: the gateway's own
// posts are not stored when they come back from news, a message from news
// is never posted, and with importattr unsent and export new a tosser
// that marks tossed mail sent carries both directions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "identity/testing/identity_test_support.h"
#include "msgapi/msgapi.h"
#include "identity/gateway_id.h"
#include "settings/run_options.h"
#include "outbound/testing/outbound_test_support.h"
#include "support/inn_server.h"
#include "support/test_support.h"

namespace {

using identity_testing::EditorMessage;
using identity_testing::StoredMessage;
using testing::HasSubstr;
using testing::UnorderedElementsAreArray;
using namespace testing_support;

constexpr const char* kDomain = "gate.kelvo.invalid";

using Subjects = std::vector<std::string>;

std::string header_of(const std::string& article, const std::string& name) {
  return outbound_testing::article_header_value(article, name).value_or("");
}

Subjects subjects_on_server(const std::string& group) {
  Subjects subjects;
  for (const std::string& article : inn_group_articles(group))
    subjects.push_back(header_of(article, "Subject"));
  return subjects;
}

Subjects subjects_in_area(const std::string& area) {
  Subjects subjects;
  for (const StoredMessage& message : identity_testing::read_area(area))
    subjects.push_back(message.header.subj);
  return subjects;
}

EditorMessage written_here(const std::string& subject) {
  return EditorMessage{MSGLOCAL, "Fido Writer", subject, "Written on FidoNet.\r---\r"};
}

// An article from a Usenet poster, or one that carries `message_id`.
void post_article(const std::string& newsgroups, const std::string& subject,
                  const std::string& message_id = "") {
  std::string id = message_id.empty() ? "<" + inn_unique_token() + "@usenet.invalid>" : message_id;
  InnReply reply = inn_post("From: poster@usenet.invalid\nNewsgroups: " + newsgroups +
                            "\nSubject: " + subject + "\nMessage-ID: " + id + "\n\nFrom Usenet.\n");
  ASSERT_EQ(reply.code, 240) << reply.line;
}

struct RoundTripTest : ::testing::Test {
  TempDir home;

  // kelvo.cfg with `extra` keys and each group's area; newsrc subscribes
  // each group with nothing read.
  void configure(const std::vector<std::pair<std::string, std::string>>& group_areas,
                 const std::string& extra = "") {
    std::string config = "from 2:250/10\ndomain " + std::string(kDomain) + "\nnewsserver 127.0.0.1:" +
                         std::to_string(inn_server_port()) + "\n" + extra;
    std::string newsrc;
    for (const auto& [group, area] : group_areas) {
      config += group + " " + area + "\n";
      newsrc += group + ": \n";
    }
    write_file(home.file("kelvo.cfg"), config);
    write_file(home.file("newsrc"), newsrc);
  }

  // One kelvo run, which every test expects to end well and quietly.
  void kelvo(const std::string& jobs) {
    ProgramResult run = run_program({KELVO_BINARY, jobs}, home.path,
                                    {{"MAILGATE", home.path}, {"NEWSSERVER", kUnset}, {"NNTPSERVER", kUnset}});
    EXPECT_EQ(run.exit_status, 0) << jobs << "\n" << run.out << run.err;
    EXPECT_EQ(run.err, "") << jobs;
  }
};

// Posting, then importing: the area keeps the message each article came
// from and takes only the article a Usenet poster wrote. Runs after that
// change nothing on either side.
TEST_F(RoundTripTest, PostedMessagesAreNotStoredAgainWhenImported) {
  const std::string group = inn_new_group("kelvo.trip.own");
  const std::string area = "$" + home.file("own");
  configure({{group, area}});
  identity_testing::store_messages(area, {written_here("First from Fido"), written_here("Second from Fido")});
  post_article(group, "From Usenet");

  kelvo("-o");
  kelvo("-i");
  const Subjects all{"First from Fido", "Second from Fido", "From Usenet"};
  EXPECT_EQ(subjects_in_area(area), all);
  EXPECT_THAT(subjects_on_server(group), UnorderedElementsAreArray(all));
  EXPECT_EQ(read_file(home.file("newsrc")), group + ": 1-3\n");

  kelvo("-i");
  kelvo("-o");
  kelvo("-i");
  EXPECT_EQ(subjects_in_area(area), all);
  EXPECT_THAT(subjects_on_server(group), UnorderedElementsAreArray(all));
}

// Two groups, each with an area of its own kind, and cross-posts both
// ways: a FidoNet message in both areas (one MSGID, so one Message-ID: the
// second copy is a duplicate the server refuses), a Usenet article in
// both groups, and another gateway's article in both groups of a message
// both areas hold.
TEST_F(RoundTripTest, TwoGroupsAndCrossPostsStoreNoCopyOfAnOwnPost) {
  const std::string first = inn_new_group("kelvo.trip.a");
  const std::string second = inn_new_group("kelvo.trip.b");
  const std::string squish = "$" + home.file("first");
  const std::string msgdir = home.file("second");
  configure({{first, squish}, {second, msgdir}});
  const std::string crossed_msgid = identity_testing::fresh_msgid();
  EditorMessage crossed = written_here("Cross-posted on FidoNet");
  crossed.control = identity_testing::editor_control(crossed_msgid);
  // Sent already, through another gateway, which posted it to both groups.
  const std::string gated_msgid = identity_testing::fresh_msgid();
  EditorMessage gated = written_here("Another gateway's in both");
  gated.attr |= MSGSENT;
  gated.control = identity_testing::editor_control(gated_msgid);
  identity_testing::store_messages(squish, {crossed, written_here("Only in the first"), gated});
  identity_testing::store_messages(msgdir, {crossed, written_here("Only in the second"), gated});
  post_article(first + "," + second, "Cross-posted on Usenet");
  post_article(first + "," + second, "Another gateway's in both",
               message_id_of_msgid(gated_msgid, kDefaultFtnDomain));

  kelvo("-o");
  kelvo("-i");
  EXPECT_EQ(subjects_in_area(squish),
            (Subjects{"Cross-posted on FidoNet", "Only in the first", "Another gateway's in both",
                      "Cross-posted on Usenet"}));
  EXPECT_EQ(subjects_in_area(msgdir),
            (Subjects{"Cross-posted on FidoNet", "Only in the second", "Another gateway's in both",
                      "Cross-posted on Usenet"}));
  EXPECT_THAT(subjects_on_server(first),
              UnorderedElementsAreArray(Subjects{"Cross-posted on FidoNet", "Only in the first",
                                                 "Cross-posted on Usenet", "Another gateway's in both"}));
  EXPECT_THAT(subjects_on_server(second),
              UnorderedElementsAreArray(Subjects{"Only in the second", "Cross-posted on Usenet",
                                                 "Another gateway's in both"}));
  EXPECT_EQ(read_file(home.file("newsrc")), first + ": 1-4\n" + second + ": 1-3\n");
  for (const std::string& article : inn_group_articles(first))
    if (header_of(article, "Subject") == "Cross-posted on FidoNet") {
      EXPECT_EQ(header_of(article, "Message-ID"), message_id_of_msgid(crossed_msgid, kDefaultFtnDomain));
    }
}

// crashmail as the tosser of a *.MSG directory or a JAM area, configured
// as /work/shared/notes/crashmail.md found it works: the gateway 2:250/10,
// one link 2:250/20 that the area is exported to.
struct Crashmail {
  std::string dir;
  std::string area;        // the directory, or the JAM base without extension
  std::string kelvo_area;  // the area as kelvo.cfg names it
  // Where the link's user writes from. crashwrite's MSGID serial follows
  // the clock, so two tests that toss within one second need addresses of
  // their own, or their messages share a MSGID and hence a Message-ID.
  std::string writer;

  Crashmail(const std::string& base, bool jam)
      : dir(base + "/crashmail"), area(base + (jam ? "/jam/echo" : "/echo")),
        kelvo_area(jam ? "!" + area : area), writer(jam ? "2:250/20.1" : "2:250/20") {
    for (const char* sub : {"inbound", "outbound", "tmp", "packets", "netmail", "bad"})
      std::filesystem::create_directories(dir + "/" + sub);
    write_file(dir + "/crashmail.prefs",
               "SYSOP \"Test Sysop\"\nLOGFILE \"" + dir + "/crashmail.log\"\nLOGLEVEL 6\n"
               "DUPEFILE \"" + dir + "/dupes\" 200\nDUPEMODE BAD\nDEFAULTZONE 2\n"
               "INBOUND \"" + dir + "/inbound\"\nOUTBOUND \"" + dir + "/outbound\"\n"
               "TEMPDIR \"" + dir + "/tmp\"\nCREATEPKTDIR \"" + dir + "/tmp\"\n"
               "PACKETDIR \"" + dir + "/packets\"\nSTATSFILE \"" + dir + "/stats\"\n"
               "AKA 2:250/10\nDOMAIN \"FidoNet\"\nNODE 2:250/20.0 \"\" \"\"\n"
               "NETMAIL \"NETMAIL\" 2:250/10 MSG \"" + dir + "/netmail\"\n"
               "AREA \"BAD\" 2:250/10 MSG \"" + dir + "/bad\"\n"
               "AREA \"KELVO.TRIP\" 2:250/10 " + (jam ? "JAM" : "MSG") + " \"" + area +
               "\"\nEXPORT 2:250/20.0\n");
  }

  void run(const std::string& command) {
    ProgramResult result =
        run_program({"/usr/bin/crashmail", "SETTINGS", dir + "/crashmail.prefs", command}, dir);
    ASSERT_EQ(result.exit_status, 0) << command << "\n" << result.out << result.err;
  }

  // A packet from the link holding one echomail message, tossed in.
  void toss_from_link(const std::string& subject) {
    write_file(dir + "/text", "Written at the link.\n");
    ProgramResult written = run_program(
        {"/usr/bin/crashwrite", "DIR", dir + "/inbound", "FROMNAME", "Link User", "FROMADDR", writer,
         "PKTFROMADDR", "2:250/20", "TONAME", "All", "TOADDR", "2:250/10", "SUBJECT", subject, "AREA", "KELVO.TRIP",
         "ORIGIN", "The link", "TEXT", dir + "/text"},
        dir);
    ASSERT_EQ(written.exit_status, 0) << written.out << written.err;
    run("TOSS");
  }

  // Every packet SCAN has made so far, as bytes.
  std::string packets() const {
    std::string bytes;
    for (const char* sub : {"/packets", "/outbound", "/tmp"})
      for (const auto& entry : std::filesystem::recursive_directory_iterator(dir + sub))
        if (entry.is_regular_file()) bytes += read_file(entry.path());
    return bytes;
  }
};

// After the link's message is tossed in: Kelvo posts it and imports, then
// crashmail scans and tosses again and Kelvo imports once more, so that
// anything that would come back has had its way round.
void go_round(RoundTripTest& test, Crashmail& crashmail) {
  test.kelvo("-o");
  test.kelvo("-i");
  test.kelvo("-o");
  crashmail.run("SCAN");
  crashmail.run("TOSS");
  test.kelvo("-i");
}

// An article Kelvo imports goes to the link in crashmail's packet; a
// message crashmail tosses in from the link (and marks sent) goes to news.
// Neither comes back into the area, nothing is posted twice, and the
// import never goes to news.
TEST_F(RoundTripTest, CrashmailCarriesImportsOutAndTossedMailToNews) {
  ASSERT_TRUE(file_exists("/usr/bin/crashmail"))
      << "crashmail is missing: scripts/install-deps.sh installs it";
  const std::string group = inn_new_group("kelvo.trip.crash");
  Crashmail crashmail(home.path, false);
  configure({{group, crashmail.kelvo_area}}, "importattr unsent\nexport new\n");
  // crashmail never scans the first message of a *.MSG area.
  identity_testing::store_messages(crashmail.kelvo_area,
                                   {EditorMessage{MSGLOCAL | MSGSENT, "Sysop", "Area opened", "x\r"}});
  post_article(group, "From Usenet to the link");

  kelvo("-i");
  kelvo("-o");
  EXPECT_EQ(subjects_on_server(group), Subjects{"From Usenet to the link"}) << "the import stays";
  crashmail.run("SCAN");
  std::string packets = crashmail.packets();
  EXPECT_THAT(packets, HasSubstr("AREA:KELVO.TRIP"));
  EXPECT_THAT(packets, HasSubstr("From Usenet to the link"));
  const StoredMessage imported = identity_testing::read_area(crashmail.kelvo_area)[1];
  EXPECT_NE(imported.header.attr & MSGSENT, 0u) << "crashmail marks what it scanned out";
  EXPECT_THAT(packets, HasSubstr(std::string(imported.ctrl.c_str()).substr(0, 34)))
      << "the packet carries the import's MSGID";

  crashmail.toss_from_link("From the link to Usenet");
  go_round(*this, crashmail);

  EXPECT_EQ(subjects_on_server(group), (Subjects{"From Usenet to the link", "From the link to Usenet"}));
  EXPECT_EQ(subjects_in_area(crashmail.kelvo_area),
            (Subjects{"Area opened", "From Usenet to the link", "From the link to Usenet"}));
  EXPECT_EQ(crashmail.packets().find("From the link to Usenet"), std::string::npos)
      << "the link's message is not sent back to it";
  EXPECT_EQ(read_file(home.file("newsrc")), group + ": 1-2\n");
}

// The same through a JAM area, which crashmail writes with a library of
// its own. What it tosses in is posted once and never sent back to it, and
// its scans leave Kelvo's messages whole. (Debian's crashmail 1.7 cannot
// read a JAM message whose subfields take 128 bytes or more, its own tossed
// messages with long names included: its SCAN logs "Failed to read
// message" and gives up on the rest of the area. An import's header lines
// always take more, so the import is checked to stay whole and off news,
// not to reach the link.)
TEST_F(RoundTripTest, CrashmailTossesIntoAJamAreaAndKelvoPostsItOnce) {
  ASSERT_TRUE(file_exists("/usr/bin/crashmail"))
      << "crashmail is missing: scripts/install-deps.sh installs it";
  const std::string group = inn_new_group("kelvo.trip.jam");
  Crashmail crashmail(home.path, true);
  configure({{group, crashmail.kelvo_area}}, "importattr unsent\nexport new\n");
  identity_testing::store_messages(crashmail.kelvo_area,
                                   {EditorMessage{MSGLOCAL | MSGSENT, "Sysop", "Area opened", "x\r"}});
  post_article(group, "From Usenet");
  kelvo("-i");
  kelvo("-o");
  EXPECT_EQ(subjects_on_server(group), Subjects{"From Usenet"}) << "the import stays";
  const std::vector<StoredMessage> imported = identity_testing::read_area(crashmail.kelvo_area);
  ASSERT_EQ(imported.size(), 2u);
  crashmail.run("SCAN");

  crashmail.toss_from_link("From the link to Usenet");
  std::vector<StoredMessage> tossed = identity_testing::read_area(crashmail.kelvo_area);
  ASSERT_EQ(tossed.size(), 3u) << "crashmail appends to the area Kelvo wrote";
  EXPECT_EQ(tossed[0], imported[0]);
  EXPECT_EQ(tossed[1], imported[1]) << "the scans leave Kelvo's import as it was";
  EXPECT_STREQ(tossed[2].header.from, "Link User");
  EXPECT_NE(tossed[2].header.attr & MSGSENT, 0u) << "crashmail marks what it tossed sent";

  go_round(*this, crashmail);
  EXPECT_EQ(subjects_on_server(group), (Subjects{"From Usenet", "From the link to Usenet"}));
  EXPECT_EQ(subjects_in_area(crashmail.kelvo_area), (Subjects{"Area opened", "From Usenet", "From the link to Usenet"}));
  EXPECT_EQ(crashmail.packets().find("From the link to Usenet"), std::string::npos)
      << "the link's message is not sent back to it";
  EXPECT_EQ(read_file(home.file("newsrc")), group + ": 1-2\n");
}

}  // namespace
