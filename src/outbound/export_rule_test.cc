/*
 * Checks the choice of messages under each export rule and the life of a mark: its file name, its
 * text, and writing and reading it in a temporary home. The selection test is a table of messages,
 * each run against every rule with and without a mark. The mark tests go from pure text functions
 * to real files, including a garbled file and a home that does not exist.
 */
#include "outbound/export_rule.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "msgapi/msgapi.h"
#include "support/test_support.h"

namespace {

using testing_support::TempDir;

const std::string kEditor = "\x01MSGID: 2:250/10.1 1a2b3c4d\x01PID: GoldED+ 1.1.5";
// The literal is split after \x01 because the C of CHARSET is a hex digit and would otherwise be
// read as part of the escape. This message has the same PID as the import below yet must be
// exported, so the PID alone cannot tell an import.
const std::string kPosted = "\x01MSGID: 2:250/10 1a2b3c4d\x01PID: Kelvo 0.34\x01" "CHARSET: LATIN-1 2";
const std::string kImported =
    "\x01MSGID: 2:250/10@01234567 89abcdef\x01PID: Kelvo 0.34\x01" "CHARSET: LATIN-1 2"
    "\x01RFC-Path: a!b\x01RFC-Message-ID: <x@y>";

// Every rule against messages of every kind: written here and unsent,
// written here and sent, tossed in from a link (not local, sent or not),
// and imported from news with either importattr. Under export local and
// new the mark is 5, and messages 5 and 6 lie either side of it; without
// a mark they take the unsent ones.
TEST(ExportSelects, EachRuleTakesItsMessagesAndNeverAnImport) {
  struct Case {
    const char* name;
    uint32_t attr;
    // Refers to one of the constants above, which outlive the table.
    const std::string& control;
    uint32_t uid;
    // Expected answers in the order of the checks below: export unsent, export local with mark 5
    // and without a mark, export new with mark 5 and without a mark.
    bool unsent, local, local_first, new_, new_first;
  } cases[] = {
      {"local, unsent", MSGLOCAL, kEditor, 6, true, true, true, true, true},
      {"local, unsent, before the mark", MSGLOCAL, kEditor, 5, true, false, true, false, true},
      {"kelvo-post's", MSGLOCAL, kPosted, 6, true, true, true, true, true},
      {"local, sent by the tosser's scan", MSGLOCAL | MSGSENT, kEditor, 6, false, true, false, true,
       false},
      {"tossed in, unsent", 0, kEditor, 6, true, false, false, true, true},
      {"tossed in, marked sent by the tosser", MSGSENT, kEditor, 6, false, false, false, true, false},
      {"imported, importattr sent", MSGLOCAL | MSGSENT, kImported, 6, false, false, false, false,
       false},
      {"imported, importattr unsent", MSGLOCAL, kImported, 6, false, false, false, false, false},
      {"imported, back from a link", 0, kImported, 6, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    ExportCandidate message{c.attr, c.control, c.uid};
    // Export unsent is asked twice, without and with a mark, because a mark must not change its
    // answer.
    EXPECT_EQ(export_selects(ExportRule::kUnsent, message, std::nullopt), c.unsent) << c.name;
    EXPECT_EQ(export_selects(ExportRule::kUnsent, message, 5), c.unsent) << c.name << ": no mark";
    EXPECT_EQ(export_selects(ExportRule::kLocal, message, 5), c.local) << c.name;
    EXPECT_EQ(export_selects(ExportRule::kLocal, message, std::nullopt), c.local_first) << c.name;
    EXPECT_EQ(export_selects(ExportRule::kNew, message, 5), c.new_) << c.name;
    EXPECT_EQ(export_selects(ExportRule::kNew, message, std::nullopt), c.new_first) << c.name;
  }
}

TEST(ExportMarksSent, OnlyExportUnsent) {
  EXPECT_TRUE(export_marks_sent(ExportRule::kUnsent));
  EXPECT_FALSE(export_marks_sent(ExportRule::kLocal));
  EXPECT_FALSE(export_marks_sent(ExportRule::kNew));
}

TEST(ExportMark, FileNamedByTheHashOfThePath) {
  // The hashes are written out to pin the file name: with another hash or digit format the job
  // would no longer find the marks already kept in a home.
  EXPECT_EQ(export_mark_path("/home/gate", ""), "/home/gate/lastseen.cbf29ce484222325");
  EXPECT_EQ(export_mark_path("/home/gate", "a"), "/home/gate/lastseen.af63dc4c8601ec8c");
  // Two paths that differ only in a blank and an underscore must not share a file.
  EXPECT_NE(export_mark_path(".", "$/fido/a b"), export_mark_path(".", "$/fido/a_b"));
}

TEST(ExportMark, TextReadBackForItsAreaOnly) {
  const std::string path = "$/var/spool/fido/alt test";
  // The values include both ends of the 32-bit range, and 0 has to come back as a mark, not as
  // none.
  for (uint32_t uid : {0u, 1u, 4294967295u})
    EXPECT_EQ(export_mark_parse(export_mark_format(uid, path), path), uid) << uid;
  EXPECT_EQ(export_mark_format(42, path), "42 $/var/spool/fido/alt test\n");
  // Each text breaks one part of the format: no blank, nothing after the blank, a blank in front,
  // no line end, another area, a UID one above UINT32_MAX, or a byte in the number that is no
  // digit.
  const char* bad[] = {"",  "42", "42 ", " 42 " "$/var/spool/fido/alt test\n",
                       "42 $/var/spool/fido/alt test", "42 $/var/spool/fido/other\n",
                       "4294967296 $/var/spool/fido/alt test\n", "4x $/var/spool/fido/alt test\n",
                       "-1 $/var/spool/fido/alt test\n"};
  for (const char* text : bad) EXPECT_EQ(export_mark_parse(text, path), std::nullopt) << text;
}

TEST(ExportMark, WrittenAndReadInTheHome) {
  TempDir home;
  EXPECT_EQ(export_mark_read(home.path, "$base").mark, std::nullopt);
  EXPECT_EQ(export_mark_read(home.path, "$base").problem, "") << "no file is no problem";
  EXPECT_EQ(export_mark_write(home.path, "$base", 17), "");
  // A second write for the same area replaces the first, so 18 is read back and not 17, while the
  // other area keeps its own file.
  EXPECT_EQ(export_mark_write(home.path, "$base", 18), "");
  EXPECT_EQ(export_mark_write(home.path, "msgdir", 3), "");
  EXPECT_EQ(export_mark_read(home.path, "$base").mark, 18u);
  EXPECT_EQ(export_mark_read(home.path, "msgdir").mark, 3u);

  // This text has no blank, so parsing fails. The reader must report that, since a plain "no mark"
  // would look like a first run.
  testing_support::write_file(export_mark_path(home.path, "$base"), "garbage");
  MarkRead garbled = export_mark_read(home.path, "$base");
  EXPECT_EQ(garbled.mark, std::nullopt);
  EXPECT_EQ(garbled.problem, export_mark_path(home.path, "$base") + " holds no mark of $base");
}

TEST(ExportMark, AHomeThatCannotBeWrittenIsSaid) {
  TempDir home;
  // The directory is never created, so opening the new file fails; the message names the mark file
  // itself, not the ".new" file.
  std::string missing = home.file("missing");
  EXPECT_EQ(export_mark_write(missing, "$base", 1),
            "Cannot write " + export_mark_path(missing, "$base") + ": No such file or directory");
}

}  // namespace
