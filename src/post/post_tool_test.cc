// kelvo-post as a sysop runs it: messages written into a Squish base and a
// *.MSG directory and read back with kelvo-msgdump's reader, and every kind
// of refusal with its message and exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgapi/msgdump.h"
#include "post/post_request.h"
#include "support/test_support.h"

using testing_support::ProgramResult;
using testing_support::TempDir;
using testing_support::file_exists;
using testing_support::run_program;
using testing_support::write_file;

namespace {

// Run in `dir`, where kelvo.cfg would be.
ProgramResult post(const std::vector<std::string>& args, const std::string& stdin_bytes = "",
                   const std::string& dir = ".") {
  std::vector<std::string> argv = {KELVO_POST};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, dir, {}, stdin_bytes);
}

std::string dump(const std::string& area) {
  std::string out, err;
  // EXPECT, because an ASSERT cannot be used in a function that returns a value; after a failure
  // the caller goes on with whatever was dumped. The zone 2 given here is the one that shows up in
  // the *.MSG destination "2:0/0.0".
  EXPECT_EQ(0, msgdump_run({"-z", "2", area}, &out, &err)) << err;
  return out;
}

// Eight characters, lower-case digits only. A serial of another form is left in its line and not
// collected, so both the dump comparison and the count of serials fail.
bool is_hex_serial(const std::string& text) {
  return text.size() == 8 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The dump line by line, without the lines that the clock decides (the
// dates, and the numbers that differ between the two kinds of area), and
// with each MSGID serial moved to `serials` and shown as SERIAL.
std::string dump_without_clock(const std::string& dumped, std::vector<std::string>* serials) {
  // These are matched at the start of any line, message text included: a test text with a line
  // beginning "uid: " would lose that line from the comparison.
  static const char* const dropped[] = {"date_written: ", "date_arrived: ", "ascii_date: ",
                                        "utc_ofs: ", "uid: ", "idx_hash: ", "umsgid: ",
                                        "high_msg: ", "high_water: "};
  // The address is part of the prefix, so messages posted from another address would keep their
  // serials and never compare equal.
  static const std::string msgid = "^AMSGID: 2:250/10 ";
  std::string kept;
  // A last line without a line end is handled by setting end to the size; the next start is then
  // past the size and the loop stops. Such a line gets a line end in the result.
  for (size_t at = 0, end; at < dumped.size(); at = end + 1) {
    end = dumped.find('\n', at);
    if (end == std::string::npos) end = dumped.size();
    std::string line = dumped.substr(at, end - at);
    bool drop = false;
    // Searching backwards from position 0 can match only at the very start of the line.
    for (const char* prefix : dropped) drop = drop || line.rfind(prefix, 0) == 0;
    if (drop) continue;
    if (line.rfind(msgid, 0) == 0 && is_hex_serial(line.substr(msgid.size()))) {
      serials->push_back(line.substr(msgid.size()));
      line = msgid + "SERIAL";
    }
    kept += line + "\n";
  }
  return kept;
}

// What the kinds of area store differently: Squish adds an attribute bit
// of its own and keeps the control information's zero byte; a *.MSG file
// keeps no zone, so the reader's zone shows in the unset destination; JAM
// keeps the kludges as subfields, without the zero byte.
struct AreaKind {
  const char* name;
  std::string (*area)(const TempDir& dir);
  const char* type;
  const char* attr;
  const char* dest;
  const char* ctrl_size;  // the ctrl_len and ctrl_trailing_nul lines
  int text_nuls;          // zero bytes kept after the text
};

const AreaKind kAreaKinds[] = {
    {"squish", [](const TempDir& dir) { return "$" + dir.file("squish/linux"); }, "squish",
     "0x00020100", "0:0/0.0", "ctrl_len: 77\nctrl_trailing_nul: 1\n", 1},
    {"msg", [](const TempDir& dir) { return dir.file("msg/alttest"); }, "msg", "0x00000100",
     "2:0/0.0", "ctrl_len: 76\nctrl_trailing_nul: 0\n", 1},
    {"jam", [](const TempDir& dir) { return "!" + dir.file("jam/linux"); }, "jam", "0x00000100",
     "0:0/0.0", "ctrl_len: 76\nctrl_trailing_nul: 0\n", 0},
};

// The text_len and text_trailing_nul lines of a text of `length` bytes.
std::string text_size(const AreaKind& kind, int length) {
  return "text_len: " + std::to_string(length + kind.text_nuls) +
         "\ntext_trailing_nul: " + std::to_string(kind.text_nuls) + "\n";
}

// One message as kelvo-post stores it: local and not sent, from the given
// address with a MSGID of its own, the text with CR line ends.
std::string expected_message(const AreaKind& kind, int ordinal, const std::string& to,
                             const std::string& subject, const std::string& text_lines) {
  // Sender name and address are fixed here, so a test using this has to post as "Demo Sysop" from
  // 2:250/10, which reads back with point 0. The text_lines argument begins with the text_len and
  // text_trailing_nul lines, not with the text itself.
  return "=== message " + std::to_string(ordinal) + "\nattr: " + kind.attr +
         "\nfrom: \"Demo Sysop\"\nto: \"" + to + "\"\nsubj: \"" + subject +
         "\"\norig: 2:250/10.0\ndest: " + kind.dest +
         "\nreplyto: 0\nreplies: 0 0 0 0 0 0 0 0 0\n" + kind.ctrl_size +
         "ctrl:\n^AMSGID: 2:250/10 SERIAL\n^APID: Kelvo 0.34\n^ACHARSET: LATIN-1 2\n^ACHRS: LATIN-1 2\nend ctrl\n" +
         text_lines + "end text\n\n";
}

TEST(KelvoPost, WritesUnsentLocalMessagesThatReadBack) {
  for (const AreaKind& kind : kAreaKinds) {
    TempDir dir;
    std::string area = kind.area(dir);
    ProgramResult first = post({"-c", "-a", "2:250/10", "-f", "Demo Sysop", "-t", "Ann Reader",
                                "-s", "Greetings from FidoNet", "-o", "Greetings point", area},
                               "Hello Usenet,\n\nthis came from standard input.\n--- \n");
    EXPECT_EQ(0, first.exit_status) << kind.name << ": " << first.err;
    EXPECT_EQ("", first.out + first.err) << kind.name;

    // Into the area that now exists, without -c, from a file; the origin
    // is kelvo.cfg's.
    write_file(dir.file("text"), "DOS line ends\r\nand \xe4 Latin-1\r\n");
    write_file(dir.file("kelvo.cfg"), "origin \"From the config\"\n");
    ProgramResult second =
        post({"-a2:250/10", "-fDemo Sysop", "-sA file's text", area, dir.file("text")}, "", dir.path);
    EXPECT_EQ(0, second.exit_status) << kind.name << ": " << second.err;

    std::string dumped = dump(area);
    EXPECT_EQ(dumped.rfind(std::string("type: ") + kind.type + "\n", 0), 0u) << kind.name;
    std::vector<std::string> serials;
    std::string stable = dump_without_clock(dumped.substr(dumped.find("num_msg")), &serials);
    std::string expected =
        "num_msg: 2\n\n" +
        expected_message(kind, 1, "Ann Reader", "Greetings from FidoNet",
                         text_size(kind, 89) + "text:\nHello Usenet,\n\nthis came from standard input.\n--- \n"
                         " * Origin: Greetings point (2:250/10)\n") +
        expected_message(kind, 2, "All", "A file's text",
                         text_size(kind, 81) + "text:\nDOS line ends\nand \\xE4 Latin-1\n--- Kelvo 0.34\n"
                         " * Origin: From the config (2:250/10)\n") +
        "=== end of area\n";
    EXPECT_EQ(expected, stable) << kind.name;
    ASSERT_EQ(2u, serials.size()) << kind.name;
    EXPECT_NE(serials[0], serials[1]) << kind.name << ": two runs, one MSGID";
  }
}

// The runs follow each other without a pause, so a serial that merely followed a coarse clock
// could repeat. Each run passes -c, and finding five serials also shows that -c on an existing
// area adds to it and does not start it afresh.
TEST(KelvoPost, RunsInARowGiveEveryMessageAMsgidOfItsOwn) {
  TempDir dir;
  std::string area = "$" + dir.file("busy");
  for (int i = 0; i < 5; ++i) {
    ProgramResult r = post({"-c", "-a", "2:250/10", "-f", "Script", "-s", "Note", area}, "note\n");
    ASSERT_EQ(0, r.exit_status) << r.err;
  }
  std::vector<std::string> serials;
  dump_without_clock(dump(area), &serials);
  ASSERT_EQ(5u, serials.size());
  // Only neighbours are compared. Message numbers start at 1, so serials[i] belongs to message i +
  // 1.
  for (size_t i = 1; i < serials.size(); ++i) {
    EXPECT_NE(serials[i - 1], serials[i]) << "message " << i + 1;
  }
}

struct Refusal {
  const char* name;
  std::vector<std::string> args;  // "@AREA@" and "DIR/" are replaced
  // A std::string, so that the input may contain a zero byte.
  std::string stdin_bytes;
  int exit_status;
  std::string err;  // "@AREA@" and "DIR/" are replaced
};

std::string with_paths(std::string text, const std::string& area, const std::string& dir) {
  for (size_t at; (at = text.find("@AREA@")) != std::string::npos;) text.replace(at, 4, area);
  for (size_t at; (at = text.find("DIR/")) != std::string::npos;) text.replace(at, 4, dir + "/");
  return text;
}

// Unfit input ends with status 1 and the reason alone; a wrong command line ends with 2 and has
// the usage after the reason. Most cases pass -c, which shows that the text is read and checked
// before the area is made.
TEST(KelvoPost, RefusesWithAReasonAndLeavesNoArea) {
  // Held as a std::string so that the literals in the table can be joined to it with +.
  const std::string usage = post_usage();
  const Refusal cases[] = {
      {"no area without -c", {"-a", "2:250/10", "-f", "S", "-s", "x", "@AREA@"}, "text\n",
       kPostInputError, "kelvo-post: no area @AREA@ (-c creates it)\n"},
      {"empty text", {"-c", "-a", "2:250/10", "-f", "S", "-s", "x", "@AREA@"}, "",
       kPostInputError, "kelvo-post: the text is empty\n"},
      {"zero byte", {"-c", "-a", "2:250/10", "-f", "S", "-s", "x", "@AREA@"}, std::string("a\0b", 3),
       kPostInputError, "kelvo-post: the text holds a zero byte\n"},
      {"missing file", {"-c", "-a", "2:250/10", "-f", "S", "-s", "x", "@AREA@", "@DIR@/none"}, "",
       kPostInputError, "kelvo-post: can't read @DIR@/none: No such file or directory\n"},
      {"bad address", {"-c", "-a", "2:250", "-f", "S", "-s", "x", "@AREA@"}, "text\n",
       kPostUsageError,
       "kelvo-post: from-address '2:250' is not of the form zone:net/node or zone:net/node.point\n" +
           usage},
      {"no subject", {"-c", "-a", "2:250/10", "-f", "S", "@AREA@"}, "text\n", kPostUsageError,
       "kelvo-post: no subject given (-s)\n" + usage},
      {"no arguments", {}, "", kPostUsageError, "kelvo-post: no area given\n" + usage},
  };
  for (const Refusal& c : cases) {
    for (const AreaKind& kind : kAreaKinds) {
      // A new directory for each kind and case, so that nothing left by one run can affect the
      // next.
      TempDir dir;
      std::string area = kind.area(dir);
      std::vector<std::string> args;
      for (const auto& arg : c.args) args.push_back(with_paths(arg, area, dir.path));
      ProgramResult r = post(args, c.stdin_bytes);
      EXPECT_EQ(c.exit_status, r.exit_status) << c.name << ", " << kind.name;
      EXPECT_EQ(with_paths(c.err, area, dir.path), r.err) << c.name << ", " << kind.name;
      EXPECT_EQ("", r.out) << c.name << ", " << kind.name;
      // These are the parent directories of the two area paths, so even a half-made area would be
      // noticed.
      EXPECT_FALSE(file_exists(dir.file("squish")) || file_exists(dir.file("msg")))
          << c.name << ", " << kind.name;
    }
  }
}

// Usage that was asked for goes to standard output with status 0; the same text after a
// command-line error goes to standard error.
TEST(KelvoPost, HelpGoesToStandardOutput) {
  ProgramResult r = post({"-h"});
  EXPECT_EQ(0, r.exit_status);
  EXPECT_EQ(post_usage(), r.out);
  EXPECT_EQ("", r.err);
}

TEST(KelvoPost, AMessageBaseFailureEndsWithTheLibrarysReason) {
  TempDir dir;
  write_file(dir.file("plain"), "not a directory");
  // A regular file stands where the path needs a directory, so the base cannot be made even with
  // -c.
  ProgramResult r = post({"-c", "-a", "2:250/10", "-f", "S", "-s", "x", "$" + dir.file("plain/base")},
                         "text\n");
  EXPECT_EQ(kPostMessageBaseError, r.exit_status);
  // Only the start is compared; what follows the name of the failing call is left open.
  EXPECT_EQ(r.err.rfind("MsgOpenArea: ", 0), 0u) << r.err;
}

}  // namespace
