// kelvo-msgdump: the fixture areas read back exactly as their expected
// dumps, and what Kelvo writes dumps as the notes say it is stored.
#include "msgapi/msgdump.h"

#include <gtest/gtest.h>

#include <string>

#include "msgapi/testing/area_test_support.h"
#include "msgapi/file_io.h"
#include "msgapi/testing/test_vectors.h"
#include "support/test_support.h"

using testing_support::ProgramResult;
using testing_support::TempDir;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::write_file;

namespace {

// Runs the built program as a process, so its exit status and both output streams are checked as a
// caller gets them.
ProgramResult msgdump(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KELVO_MSGDUMP};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, ".");
}

std::string testdata(const std::string& name) { return area_testing::example_fixture(name); }

// The counts follow from the lines: the three kludges with their ^A take 25, 16 and 19 bytes, and
// the closing NUL makes 61. The text is 6 + 4 + 31 bytes with its CRs, and a NUL makes 42.
const char kExampleSquishDump[] = R"dump(type: squish
num_msg: 1
high_msg: 1
high_water: 0

=== message 1
uid: 1
idx_hash: 0x0000682C
attr: 0x00020108
from: "jdoe (John Doe)"
to: "All"
subj: "Hello"
orig: 2:250/10.0
dest: 0:0/0.0
date_written: 1998-12-21 10:11:12
date_arrived: 2024-01-02 03:04:06
ascii_date: "21 Dec 98  10:11:12"
utc_ofs: 0
replyto: 0
replies: 0 0 0 0 0 0 0 0 0
umsgid: 1
ctrl_len: 61
ctrl_trailing_nul: 1
ctrl:
^AMSGID: 2:250/10 00eba820
^APID: Kelvo 0.34
^ACHARSET: LATIN-1 2
end ctrl
text_len: 42
text_trailing_nul: 1
text:
Hello
---
 * Origin: Example Org (Usenet)
[no CR at end of text]
end text

=== end of area
)dump";

// The same message as a *.MSG file: no idx_hash or umsgid, no 0x00020000 in attr, no stored NUL
// after the control lines, so 60. The uid is the file number 2 while the heading counts from 1,
// and the destination zone 2 comes from -z.
const char kExampleMsgDump[] = R"dump(type: msg
num_msg: 1
high_msg: 2
high_water: 0

=== message 1
uid: 2
attr: 0x00000108
from: "jdoe (John Doe)"
to: "All"
subj: "Hello"
orig: 2:250/10.0
dest: 2:0/0.0
date_written: 1998-12-21 10:11:12
date_arrived: 2024-01-02 03:04:06
ascii_date: "21 Dec 98  10:11:12"
utc_ofs: 0
replyto: 0
replies: 0 0 0 0 0 0 0 0 0
ctrl_len: 60
ctrl_trailing_nul: 0
ctrl:
^AMSGID: 2:250/10 00eba820
^APID: Kelvo 0.34
^ACHARSET: LATIN-1 2
end ctrl
text_len: 42
text_trailing_nul: 1
text:
Hello
---
 * Origin: Example Org (Usenet)
[no CR at end of text]
end text

=== end of area
)dump";

}  // namespace

TEST(MsgDump, SquishFixtureReadsExactlyAsItsExpectedDump) {
  ProgramResult r = msgdump({"$" + testdata("squish/sample")});
  EXPECT_EQ(0, r.exit_status) << r.err;
  EXPECT_EQ(read_file(testdata("squish/sample.expected.txt")), r.out);
}

TEST(MsgDump, MsgFixtureReadsExactlyAsItsExpectedDump) {
  // The *.MSG addresses store no zone and the program's default is 0, so the zone of the expected
  // dump has to be given.
  ProgramResult r = msgdump({"-z", "2", testdata("msg/sample")});
  EXPECT_EQ(0, r.exit_status) << r.err;
  EXPECT_EQ(read_file(testdata("msg/sample.expected.txt")), r.out);
}

TEST(MsgDump, JamFixtureReadsExactlyAsItsExpectedDump) {
  ProgramResult r = msgdump({"!" + testdata("jam/sample")});
  EXPECT_EQ(0, r.exit_status) << r.err;
  EXPECT_EQ(read_file(testdata("jam/sample.expected.txt")), r.out);
}

TEST(MsgDump, WhatKelvoWritesDumpsAsStored) {
  TempDir dir;
  // These are the bytes that the library's own tests require of a write, so together they tie what
  // is written to what is shown.
  write_file(dir.file("ex.sqd"), test_vectors::squish_one_message_sqd());
  write_file(dir.file("ex.sqi"), test_vectors::squish_one_message_sqi());
  ProgramResult squish = msgdump({"$" + dir.file("ex")});
  EXPECT_EQ(kExampleSquishDump, squish.out);

  make_directories(dir.file("echo"));
  write_file(dir.file("echo/2.msg"), test_vectors::msg_one_message_file());
  ProgramResult msg = msgdump({"-z", "2", dir.file("echo")});
  EXPECT_EQ(kExampleMsgDump, msg.out);
}

TEST(MsgDump, ListingHasOneLinePerMessage) {
  ProgramResult r = msgdump({"-l", "$" + testdata("squish/sample")});
  EXPECT_EQ(0, r.exit_status);
  std::string first = r.out.substr(0, r.out.find('\n') + 1);
  EXPECT_EQ(
      "     1  0x00020000  Alice Example -> All  \"Welcome to the sample echo\"  "
      "2024-03-01 12:34:56\n",
      first);
  // Six messages and nothing else: the listing leaves out the area's head and end line.
  size_t lines = 0;
  for (char c : r.out) lines += c == '\n';
  EXPECT_EQ(6u, lines);
}

TEST(MsgDump, UnusableArgumentsAndAreas) {
  ProgramResult usage = msgdump({});
  EXPECT_EQ(2, usage.exit_status);
  EXPECT_NE(std::string::npos, usage.err.find("usage: kelvo-msgdump"));
  // strtoul stops at the x, so the zone isn't wholly digits and the arguments are refused before
  // an area is opened.
  EXPECT_EQ(2, msgdump({"-z", "x", "area"}).exit_status);
  ProgramResult missing = msgdump({"$/nonexistent/base"});
  EXPECT_EQ(1, missing.exit_status);
  EXPECT_EQ("kelvo-msgdump: /nonexistent/base: file or message does not exist\n", missing.err);
  EXPECT_FALSE(testing_support::file_exists("/nonexistent/base.sqd"));
}

TEST(MsgDump, UnreadableMessageIsReportedAndTheRestDumped) {
  TempDir dir;
  make_directories(dir.file("a"));
  write_file(dir.file("a/2.msg"), test_vectors::msg_one_message_file());
  // Five bytes are too few for a message file. The error names it by its number 3, the good
  // message is still dumped, and the status is 1 in spite of that output.
  write_file(dir.file("a/3.msg"), "short");
  ProgramResult r = msgdump({dir.file("a")});
  EXPECT_EQ(1, r.exit_status);
  EXPECT_EQ("kelvo-msgdump: message 3: invalid or corrupted file\n", r.err);
  EXPECT_NE(std::string::npos, r.out.find("=== message 1\nuid: 2\n"));
  EXPECT_EQ(std::string::npos, r.out.find("=== message 2"));
}

TEST(MsgDump, EscapesOfTheDumpLayout) {
  EXPECT_EQ("a\\\\b\\\"c\\x01\\x7F\\xFF", dump_escape("a\\b\"c\x01\x7F\xFF", EscapeContext::kQuoted));
  EXPECT_EQ("\"\\x0D", dump_escape("\"\r", EscapeContext::kControl));
  // In a text the CR becomes the line break, so a stored line feed has to show as \x0A to be told
  // apart from it.
  EXPECT_EQ("x\ny\\x0A", dump_escape("x\ry\n", EscapeContext::kText));
}

TEST(MsgDump, TextWithoutFinalCrIsMarked) {
  DumpedMessage d;
  // Seven bytes and two NULs: text_len counts all 9, while the shown text stops at the first NUL,
  // and the missing CR is judged on what is shown.
  d.text = std::string("one\rtwo") + '\0' + '\0';
  std::string block = dump_message(1, d);
  EXPECT_NE(std::string::npos,
            block.find("text_len: 9\ntext_trailing_nul: 2\ntext:\none\ntwo\n[no CR at end of text]\n"
                       "end text\n"));
  d.text = "one\r";
  EXPECT_NE(std::string::npos, dump_message(1, d).find("text:\none\nend text\n"));
  d.text = "";
  EXPECT_NE(std::string::npos, dump_message(1, d).find("text:\nend text\n"));
}
