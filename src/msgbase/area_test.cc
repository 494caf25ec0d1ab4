#include "msgbase/area.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "msgapi/testing/area_test_support.h"
#include "msgbase/fido_address.h"
#include "settings/report.h"
#include "support/test_support.h"

namespace {

using testing_support::TempDir;

// strnlen stops at the field's size, so a name that fills its field with no zero byte is not read
// past its end.
std::string field_text(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

// Starts at the terminator itself, not after it. A field with no zero byte passes, because the
// loop then has nothing to look at.
bool zero_after_text(const char* field, size_t size) {
  for (size_t at = strnlen(field, size); at < size; ++at) {
    if (field[at] != '\0') return false;
  }
  return true;
}

// ---- pure steps ------------------------------------------------------------

TEST(AreaLocation, DollarNamesASquishBaseAndBangAJamArea) {
  struct Case {
    const char* path;
    bool echo;
    const char* opened;
    uint16_t type;
  } cases[] = {
      {"$C:\\SQUISH\\OS2", true, "C:\\SQUISH\\OS2", 2},
      {"$C:\\SQUISH\\OS2", false, "C:\\SQUISH\\OS2", 2},
      {"C:\\MSG\\OS2", true, "C:\\MSG\\OS2", 0x81},
      {"C:\\MSG\\OS2", false, "C:\\MSG\\OS2", 0x01},
      {"/var/spool/ftn/$odd", true, "/var/spool/ftn/$odd", 0x81},
      {"$", true, "", 2},
      {"!/var/fido/jam/clang", true, "/var/fido/jam/clang", 0x88},
      {"!/var/fido/jam/clang", false, "/var/fido/jam/clang", 0x08},
      {"/var/spool/ftn/!odd", true, "/var/spool/ftn/!odd", 0x81},
  };
  for (const Case& c : cases) {
    AreaLocation location = area_location(c.path, c.echo);
    EXPECT_EQ(location.path, c.opened) << c.path;
    EXPECT_EQ(location.type, c.type) << c.path;
  }
}

// One byte of each field is kept for the terminator: 40 letters of a name come back as 35 with a
// zero at index 35, and 80 of a subject as 71 with a zero at index 71. The bytes after a short
// text must be zero too, since the whole structure is compared or stored, not just the text.
TEST(MessageHeader, CutsNamesAndSubjectAndZeroesTheRest) {
  std::string from40(40, 'f');
  std::string subject80(80, 's');
  DateStamp written{0x226F, 0x6DAF};
  DateStamp arrived{0x5A21, 0x0001};
  XMSG h = message_header(true, 0x0108, written, arrived, "2:250/10.3", "1:2/3.4", from40,
                          "All", subject80);
  EXPECT_EQ(h.attr, 0x0108u);
  EXPECT_EQ(field_text(h.from, sizeof h.from), std::string(35, 'f'));
  EXPECT_EQ(h.from[35], '\0');
  EXPECT_EQ(field_text(h.to, sizeof h.to), "All");
  EXPECT_TRUE(zero_after_text(h.to, sizeof h.to));
  EXPECT_EQ(field_text(h.subj, sizeof h.subj), std::string(71, 's'));
  EXPECT_EQ(h.subj[71], '\0');
  EXPECT_EQ(format_fido_address(h.orig), "2:250/10.3");
  EXPECT_EQ(format_fido_address(h.dest), "0:0/0") << "echo mail has no destination";
  EXPECT_EQ(h.date_written.date, 0x226F);
  EXPECT_EQ(h.date_written.time, 0x6DAF);
  EXPECT_EQ(h.date_arrived.date, 0x5A21);
  EXPECT_EQ(h.date_arrived.time, 0x0001);
  EXPECT_EQ(h.utc_ofs, 0);
  EXPECT_EQ(h.replyto, 0u);
  for (uint32_t reply : h.replies) EXPECT_EQ(reply, 0u);
  EXPECT_EQ(h.umsgid, 0u);
  EXPECT_TRUE(zero_after_text(h.ftsc_date, sizeof h.ftsc_date));
  // Together with the check above, this shows the whole field is zero: zero_after_text alone would
  // accept a field that starts with text.
  EXPECT_EQ(h.ftsc_date[0], '\0');
}

// The same destination argument that echo mail ignores is parsed here, point included. The second
// header shows the upper edge, where a name of exactly 35 characters is kept whole.
TEST(MessageHeader, NetmailReadsTheDestination) {
  XMSG h = message_header(false, 0x0100, {}, {}, "2:250/10", "1:2/3.4", "a", "b", "c");
  EXPECT_EQ(format_fido_address(h.dest), "1:2/3.4");
  std::string name35(35, 'n');
  h = message_header(false, 0, {}, {}, "", "", name35, name35, "");
  EXPECT_EQ(field_text(h.from, sizeof h.from), name35);
  EXPECT_EQ(field_text(h.to, sizeof h.to), name35);
}

// The literals are split after \x01 where a C follows, because C is a hex digit and would be taken
// into the escape. The s suffix keeps the closing \0 as part of the string, so the comparison
// covers the terminator as well. Serials are eight lower-case hex digits with leading zeros:
// 15444000 gives 00eba820. An address without a zone is written with zone 0.
TEST(MessageControl, StartsWithMsgidPidAndTheSetTwice) {
  using namespace std::string_literals;
  struct Case {
    const char* address;
    uint32_t serial;
    const char* chrs;
    std::string extra;
    std::string expected;
  } cases[] = {
      {"2:250/10", 15444000, "LATIN-1 2", "",
       "\x01MSGID: 2:250/10 00eba820\x01PID: Kelvo 0.34\x01" "CHARSET: LATIN-1 2\x01" "CHRS: LATIN-1 2\0"s},
      {"250/10", 0, "CP866 2", "\x01RFC-Path: a!b",
       "\x01MSGID: 0:250/10 00000000\x01PID: Kelvo 0.34\x01" "CHARSET: CP866 2\x01" "CHRS: CP866 2"
       "\x01RFC-Path: a!b\0"s},
      {"2:250/10.3", 0xFFFFFFFF, "UTF-8 4", "\x01X",
       "\x01MSGID: 2:250/10.3 ffffffff\x01PID: Kelvo 0.34\x01" "CHARSET: UTF-8 4\x01" "CHRS: UTF-8 4\x01X\0"s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_control(local_msgid(parse_fido_address(c.address), c.serial), c.chrs, c.extra),
              c.expected)
        << c.address;
  }
}

// The first argument is the serial the clock gives, the second the last one used. The result is
// the larger of the clock's value and the last serial plus one: with 15444000 and 15444005 it is
// 15444006, with 15444010 and 15444005 it is the clock's 15444010.
TEST(NextMsgidSerial, NeverRepeatsWithinTheRun) {
  EXPECT_EQ(next_msgid_serial(15444000, 0), 15444000u);
  EXPECT_EQ(next_msgid_serial(15444000, 15444000), 15444001u);  // same hundredth
  EXPECT_EQ(next_msgid_serial(15444000, 15444005), 15444006u);  // still ahead of the clock
  EXPECT_EQ(next_msgid_serial(15444010, 15444005), 15444010u);  // the clock has caught up
  EXPECT_EQ(next_msgid_serial(144000, 61487999), 61488000u);   // past midnight, new year
}

// ---- failures --------------------------------------------------------------

// A pattern piece that matches `text` literally.
std::string literal(const std::string& text) {
  // Area paths contain dots and may start with a dollar, which in a pattern would mean any
  // character and the end of the text. Each such character gets a backslash, so "$a.b" becomes
  // "\$a\.b".
  std::string pattern;
  for (char c : text) {
    if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// The library's texts stay as other programs print them; the status names
// the call, and the line under it the group and area.
TEST(AreaStatus, NamesTheCallTheErrorTextAndThePlace) {
  struct Case {
    uint16_t error;
    const char* text;
  } cases[] = {
      {0, " Error\n"},
      {1, " Invalid handle passed to function\n"},
      {2, " Invalid or corrupted file\n"},
      {3, " Not enough memory for specified operation\n"},
      {4, " Maybe not enough disk space for operation\n"},
      {5, " File/message does not exist\n"},
      {6, " Bad argument passed to msgapi function\n"},
      {7, " Couldn't close - messages still open\n"},
      {8, " Base needs to be locked to perform operation\n"},
      {9, " Resource in use by other process\n"},
      {10, " Access denied (can't write to read-only, etc)\n"},
      {11, " Bad message frame (Squish)\n"},
      {12, " Too much text/ctrlinfo to fit in frame (Squish)\n"},
      {13, " Unknown error\n"},
      {0xFFFF, " Unknown error\n"},
  };
  for (const Case& c : cases) EXPECT_STREQ(msgapi_error_text(c.error), c.text) << c.error;
}

// ---- through the library ---------------------------------------------------

using area_testing::read_area_with_api;
using area_testing::StoredMessage;

// The parts are taken as local time. Seconds are packed in steps of two, so an odd second comes
// back one lower.
DateStamp stamp_of(int year, int month, int day, int hours, int minutes, int seconds) {
  return pack_date_stamp(testing_support::local_time(year, month, day, hours, minutes, seconds));
}

// The date goes into the upper 16 bits, so comparing the numbers compares date first and time
// second: 0x226F and 0x6DAF give 0x226F6DAF.
uint32_t stamp_order(DateStamp s) { return uint32_t{s.date} << 16 | s.time; }

// The MSGID serial of a control block, or an empty text.
std::string msgid_of(const std::string& control) {
  // What comes back is the address and the serial, with the space between them. The search starts
  // at 1 to pass over the \x01 that opens the block: in "\x01MSGID: 2:250/10 00eba820\x01PID" the
  // next one is at 25, and 25 less the lead of 8 leaves the 17 characters wanted. With no further
  // \x01 the length is huge and substr stops at the end.
  const std::string lead = "\x01MSGID: ";
  if (control.compare(0, lead.size(), lead) != 0) return "";
  return control.substr(lead.size(), control.find('\x01', 1) - lead.size());
}

// The arguments of one write_message call that vary between samples; the sender's address and the
// echo flag come from write_samples.
struct WrittenMessage {
  uint32_t attr;
  DateStamp written;
  std::string destination, from, to, subject, extra, text;
};

// An ordinary message with extra control lines, one whose names and subject are too long for their
// fields, and one with nearly everything empty. The first is dated 13:45:31, which packs to date
// 0x226F and time 0x6DAF; the second 31 is kept as 15 steps of two.
const WrittenMessage kSamples[] = {
    {0x0108, stamp_of(1997, 3, 15, 13, 45, 31), "", "jdoe (John Doe)", "All", "Hello",
     "\x01RFC-Path: relay!not-for-mail\x01RFC-Summary: greeting",
     "From: jdoe (John Doe)\r\rFirst line\r.dot line\r---\r * Origin: Example Org (Usenet)"},
    {0x0108, stamp_of(2025, 1, 1, 0, 0, 0), "", std::string(40, 'F'), std::string(36, 'T'),
     std::string(80, 'S'), "", std::string(1000, 'x')},
    {0x0100, stamp_of(1990, 6, 1, 12, 0, 0), "", "Sysop", "", "", "", ""},
};

// Writes kSamples through write_message into the area at `path`, the way
// the inbound job does for one group.
NewMessage new_message(const std::string& address, const WrittenMessage& m) {
  NewMessage message;
  message.attr = m.attr;
  message.date_written = m.written;
  message.origin = address;
  message.destination = m.destination;
  message.from = m.from;
  message.to = m.to;
  message.subject = m.subject;
  message.extra_control = m.extra;
  message.text = m.text;
  return message;
}

NewMessage plain_message(const std::string& address, std::string msgid = "",
                         std::string charset = kDefaultAreaCharset) {
  NewMessage message = new_message(address, {0x0108, date_stamp_now(), "", "a", "b", "c", "", "t"});
  message.msgid = std::move(msgid);
  message.charset = std::move(charset);
  return message;
}

// Stores the messages in one append into the area at `path`, the way the
// inbound job stores a batch; false, with the failure in the test's
// output, when it fails.
bool append(const std::string& address, const std::string& path, bool echo,
            const std::vector<NewMessage>& messages,
            AreaCreation creation = AreaCreation::kCreateWhenMissing) {
  Area area = area_at(path, "", address);
  area.echo = echo;
  AreaStatus status = area_open(area, creation);
  size_t stored = 0;
  if (status.ok()) status = area_append(area, messages, &stored);
  area_close(area);
  EXPECT_TRUE(status.ok()) << status.message;
  EXPECT_EQ(stored, status.ok() ? messages.size() : stored);
  return status.ok();
}

// Writes kSamples into the area at `path` in one batch.
void write_samples(const std::string& address, const std::string& path, bool echo,
                   AreaCreation creation = AreaCreation::kCreateWhenMissing) {
  std::vector<NewMessage> messages;
  for (const WrittenMessage& m : kSamples) messages.push_back(new_message(address, m));
  append(address, path, echo, messages, creation);
}

// Checks what came back against kSamples. `orig` and `dest` are the
// addresses as the area type gives them back.
void expect_samples(const std::vector<StoredMessage>& stored, const std::string& orig,
                    const std::string& dest, const std::string& address_in_msgid,
                    DateStamp before, DateStamp after) {
  ASSERT_EQ(stored.size(), std::size(kSamples));
  std::set<std::string> msgids;
  for (size_t i = 0; i < stored.size(); ++i) {
    const WrittenMessage& m = kSamples[i];
    const StoredMessage& s = stored[i];
    SCOPED_TRACE("message " + std::to_string(i + 1));
    EXPECT_EQ(s.header.attr & ~MSGUID, m.attr);
    EXPECT_EQ(field_text(s.header.from, sizeof s.header.from), m.from.substr(0, 35));
    EXPECT_EQ(field_text(s.header.to, sizeof s.header.to), m.to.substr(0, 35));
    EXPECT_EQ(field_text(s.header.subj, sizeof s.header.subj), m.subject.substr(0, 71));
    EXPECT_EQ(format_fido_address(s.header.orig), orig);
    EXPECT_EQ(format_fido_address(s.header.dest), dest);
    EXPECT_EQ(s.header.date_written.date, m.written.date);
    EXPECT_EQ(s.header.date_written.time, m.written.time);
    EXPECT_GE(stamp_order(s.header.date_arrived), stamp_order(before));
    EXPECT_LE(stamp_order(s.header.date_arrived), stamp_order(after));

    EXPECT_EQ(s.text.size(), m.text.size() + 1);
    EXPECT_EQ(s.text, m.text + std::string(1, '\0'));

    std::string msgid = msgid_of(s.ctrl);
    ASSERT_EQ(msgid.size(), address_in_msgid.size() + 1 + 8) << s.ctrl;
    EXPECT_EQ(msgid.substr(0, address_in_msgid.size() + 1), address_in_msgid + " ");
    EXPECT_EQ(msgid.find_first_not_of("0123456789abcdef", address_in_msgid.size() + 1),
              std::string::npos);
    msgids.insert(msgid);
    std::string expected_control = "\x01MSGID: " + msgid + "\x01PID: Kelvo 0.34\x01" +
                                   "CHARSET: LATIN-1 2\x01" + "CHRS: LATIN-1 2" + m.extra +
                                   std::string(1, '\0');
    EXPECT_EQ(s.ctrl.size(), expected_control.size());
    EXPECT_EQ(s.ctrl, expected_control);
  }
  EXPECT_EQ(msgids.size(), stored.size()) << "every message has its own MSGID";
}

TEST(WriteMessage, StoresEveryFieldInANewSquishBase) {
  TempDir dir;
  DateStamp before = date_stamp_now();
  write_samples("2:250/10.3", "$" + dir.file("os2"), true);
  DateStamp after = date_stamp_now();
  EXPECT_TRUE(testing_support::file_exists(dir.file("os2.sqd")));
  EXPECT_TRUE(testing_support::file_exists(dir.file("os2.sqi")));
  expect_samples(read_area_with_api(dir.file("os2"), MSGTYPE_SQUISH, 2), "2:250/10.3", "0:0/0",
                 "2:250/10.3", before, after);
}

TEST(WriteMessage, StoresEveryFieldInANewEchoMsgDirectory) {
  TempDir dir;
  DateStamp before = date_stamp_now();
  write_samples("2:250/10", dir.file("msg/os2"), true);
  DateStamp after = date_stamp_now();
  // Zones are not stored in a *.MSG file; the reader's default zone fills
  // them in, the destination's too.
  expect_samples(read_area_with_api(dir.file("msg/os2"), MSGTYPE_SDM | MSGTYPE_ECHO, 2), "2:250/10",
                 "2:0/0", "2:250/10", before, after);

  // The date written lies at offset 176 of the file, date word first, each
  // word least significant byte first.
  std::string first;
  for (const auto& entry : std::filesystem::directory_iterator(dir.file("msg/os2"))) {
    std::string bytes = testing_support::read_file(entry.path());
    if (bytes.size() > 190 && bytes.find("jdoe (John Doe)") == 0) first = bytes;
  }
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.substr(176, 4), "\x6F\x22\xAF\x6D");
}

TEST(WriteMessage, NetmailKeepsTheDestination) {
  TempDir dir;
  NewMessage message = new_message(
      "2:250/10", {0x0100, stamp_of(1998, 12, 21, 10, 11, 12), "2:250/20.1", "Sysop", "Other", "Hi", "",
                   "text\r"});
  append("2:250/10", dir.file("netmail"), false, {message});
  std::vector<StoredMessage> stored = read_area_with_api(dir.file("netmail"), MSGTYPE_SDM, 2);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(format_fido_address(stored[0].header.orig), "2:250/10");
  EXPECT_EQ(format_fido_address(stored[0].header.dest), "2:250/20.1");
  EXPECT_EQ(stored[0].text, std::string("text\r") + '\0');
}

TEST(WriteMessage, AddsToAnAreaThatExists) {
  TempDir dir;
  MsgidSequence process;
  for (int run = 0; run < 2; ++run) {
    Area area = area_at("$" + dir.file("base"), "", "2:250/10");
    area.msgids = &process;
    ASSERT_TRUE(area_open(area, AreaCreation::kCreateWhenMissing).ok());
    size_t stored = 0;
    EXPECT_TRUE(area_append(area, std::vector<NewMessage>(20, plain_message("2:250/10")), &stored).ok());
    EXPECT_EQ(stored, 20u);
    area_close(area);
  }
  std::vector<StoredMessage> stored = read_area_with_api(dir.file("base"), MSGTYPE_SQUISH, 2);
  ASSERT_EQ(stored.size(), 40u);
  std::set<std::string> msgids;
  for (const StoredMessage& s : stored) msgids.insert(msgid_of(s.ctrl));
  EXPECT_EQ(msgids.size(), 40u) << "messages written in one hundredth still differ";
}

// Two areas of one run draw their serials from the run's sequence.
TEST(WriteMessage, AreasSharingASequenceNeverShareAMsgid) {
  TempDir dir;
  MsgidSequence run;
  for (const std::string& path : {"$" + dir.file("one"), dir.file("two")}) {
    Area area = area_at(path, "", "2:250/10");
    area.msgids = &run;
    ASSERT_TRUE(area_open(area, AreaCreation::kCreateWhenMissing).ok());
    size_t stored = 0;
    std::vector<NewMessage> messages(10, plain_message("2:250/10"));
    EXPECT_TRUE(area_append(area, messages, &stored).ok());
    area_close(area);
  }
  std::set<std::string> msgids;
  for (const StoredMessage& s : read_area_with_api(dir.file("one"), MSGTYPE_SQUISH, 2))
    msgids.insert(msgid_of(s.ctrl));
  for (const StoredMessage& s : read_area_with_api(dir.file("two"), MSGTYPE_SDM | MSGTYPE_ECHO, 2))
    msgids.insert(msgid_of(s.ctrl));
  EXPECT_EQ(msgids.size(), 20u);
}

TEST(WriteMessage, TheControlInformationNamesTheSetOfTheText) {
  const std::pair<const char*, const char*> sets[] = {
      {"CP866", "CP866 2"}, {"utf-8", "UTF-8 4"}, {"iso-8859-1", "LATIN-1 2"}, {"koi8-r", "KOI8-R 2"}};
  TempDir dir;
  std::vector<NewMessage> messages;
  for (const auto& [charset, chrs] : sets) messages.push_back(plain_message("2:250/10", "", charset));
  append("2:250/10", "$" + dir.file("sets"), true, messages);
  std::vector<StoredMessage> stored = read_area_with_api(dir.file("sets"), MSGTYPE_SQUISH, 2);
  ASSERT_EQ(stored.size(), std::size(sets));
  for (size_t i = 0; i < stored.size(); ++i) {
    const std::string chrs = sets[i].second;
    EXPECT_NE(stored[i].ctrl.find("\x01" "CHARSET: " + chrs + "\x01" "CHRS: " + chrs + '\0'),
              std::string::npos)
        << sets[i].first;
  }
}

TEST(WriteMessage, AnAddressWithoutZoneWritesZoneZero) {
  TempDir dir;
  append("250/10", "$" + dir.file("nozone"), true, {plain_message("250/10")});
  std::vector<StoredMessage> stored = read_area_with_api(dir.file("nozone"), MSGTYPE_SQUISH, 0);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(format_fido_address(stored[0].header.orig), "0:250/10");
  EXPECT_EQ(msgid_of(stored[0].ctrl).substr(0, 9), "0:250/10 ");
}

TEST(WriteMessage, AGivenMsgidIsWrittenAsItIs) {
  TempDir dir;
  const std::string given = "2:250/10@0123abcd 89ef4567";
  append("2:250/10", "$" + dir.file("given"), true,
         {plain_message("2:250/10", given), plain_message("2:250/10", given),
          plain_message("2:250/10")});
  std::vector<StoredMessage> stored = read_area_with_api(dir.file("given"), MSGTYPE_SQUISH, 2);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(msgid_of(stored[0].ctrl), given);
  EXPECT_EQ(msgid_of(stored[1].ctrl), given) << "the same MSGID for the same origin";
  EXPECT_EQ(msgid_of(stored[2].ctrl).substr(0, 9), "2:250/10 ") << "a serial of its own";
}

// Failures come back to the caller, which decides; the program goes on.
TEST(AreaFailure, AnAreaThatCannotBeMadeIsABrokenArea) {
  TempDir dir;
  testing_support::write_file(dir.file("plain"), "not a directory");
  for (const std::string& path : {dir.file("plain/os2"), "$" + dir.file("plain/os2")}) {
    Area area = area_at(path, "", "2:250/10");
    AreaStatus status = area_open(area, AreaCreation::kCreateWhenMissing);
    EXPECT_EQ(status.problem, AreaProblem::kBroken) << path;
    EXPECT_THAT(status.message,
                testing::MatchesRegex("MsgOpenArea: [A-Z][^\n]*\nArea " + literal(path) +
                                      ": [^\n]*plain[^\n]*"))
        << path;
    EXPECT_FALSE(area_exists(area));
  }
}

// An area made by its first append that cannot be made fails at the append,
// and stores nothing.
TEST(AreaFailure, AnAreaMadeOnTheFirstAppendFailsThere) {
  TempDir dir;
  testing_support::write_file(dir.file("plain"), "not a directory");
  Area area = area_at("$" + dir.file("plain/sq"), "alt.test", "2:250/10");
  ASSERT_TRUE(area_open(area, AreaCreation::kCreateOnFirstWrite).ok());
  size_t stored = 9;
  AreaStatus status = area_append(area, std::vector<NewMessage>{plain_message("2:250/10")}, &stored);
  EXPECT_EQ(status.problem, AreaProblem::kBroken);
  EXPECT_EQ(stored, 0u);
  EXPECT_THAT(status.message, testing::StartsWith("MsgOpenArea: "));
  EXPECT_THAT(status.message, testing::HasSubstr("\nGroup alt.test, area $" + dir.file("plain/sq")));
  area_close(area);
}

// Another program holds the write lock on byte 0 of the data file, as every
// Squish program takes it, for longer than the area's wait.
TEST(AreaFailure, ABaseLockedByAnotherProcessIsBusyAndStoresNothing) {
  TempDir dir;
  ASSERT_TRUE(append("2:250/10", "$" + dir.file("busy"), true, {plain_message("2:250/10")}));
  pid_t holder = testing_support::hold_lock_in_child(dir.file("busy.sqd"), 3000);
  ASSERT_GT(holder, 0);
  Area area = area_at("$" + dir.file("busy"), "alt.test", "2:250/10", std::chrono::milliseconds(300));
  ASSERT_TRUE(area_open(area, AreaCreation::kCreateWhenMissing).ok()) << "opening takes no lock";
  EXPECT_TRUE(area_read(area, 1, MessageParts::kWhole).has_value()) << "nor does reading";
  size_t stored = 9;
  AreaStatus status = area_append(area, std::vector<NewMessage>{plain_message("2:250/10")}, &stored);
  EXPECT_EQ(status.problem, AreaProblem::kBusy);
  EXPECT_EQ(stored, 0u);
  EXPECT_EQ(status.message, "MsgLock: Resource in use by other process\nGroup alt.test, area $" +
                                dir.file("busy") + ": " + dir.file("busy.sqd") +
                                ": locked by another process");
  EXPECT_FALSE(area.locked);
  area_close(area);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(read_area_with_api(dir.file("busy"), MSGTYPE_SQUISH, 2).size(), 1u);
}

// Without a group the text starts with "Area" instead of "Group ..., area", and without a detail
// the colon is left out as well.
TEST(AreaFailurePlace, NamesGroupAreaAndWhatWasWrong) {
  EXPECT_EQ("Group alt.test, area $/fido/alt: /fido/alt.sqd at 256: frame header: 20 bytes, needs 28",
            area_failure_place("alt.test", "$/fido/alt",
                               "/fido/alt.sqd at 256: frame header: 20 bytes, needs 28"));
  EXPECT_EQ("Group alt.test, area /fido/alt", area_failure_place("alt.test", "/fido/alt", ""));
  EXPECT_EQ("Area /fido/alt: x", area_failure_place("", "/fido/alt", "x"));
}

// The defined text stays as it is; the line under it names the group the
// job works on, the area as configured, and the file and offset.
TEST(AreaFailure, ADamagedBaseSaysWhereItIsDamaged) {
  TempDir dir;
  testing_support::write_file(dir.file("bad.sqd"), std::string(100, 'x'));
  testing_support::write_file(dir.file("bad.sqi"), "");
  Area area = area_at("$" + dir.file("bad"), "comp.os.misc", "2:250/10");
  AreaStatus status = area_open(area, AreaCreation::kCreateWhenMissing);
  EXPECT_EQ(status.problem, AreaProblem::kBroken);
  EXPECT_THAT(status.message,
              testing::MatchesRegex("MsgOpenArea: Invalid or corrupted file\nGroup comp\\.os\\.misc, area " +
                                    literal("$" + dir.file("bad") + ": " + dir.file("bad.sqd")) +
                                    "[^\n]+"));
}

// A group with nothing to store leaves no area; the first message makes it.
TEST(OpenArea, AnAreaMadeOnTheFirstWriteIsMadeOnlyThen) {
  TempDir dir;
  for (const std::string& path : {"$" + dir.file("sq"), dir.file("dir")}) {
    Area area = area_at(path, "", "2:250/10");
    EXPECT_TRUE(area_open(area, AreaCreation::kCreateOnFirstWrite).ok()) << path;
    EXPECT_FALSE(area_exists(area));
    uint32_t highest = 9;
    EXPECT_TRUE(area_high(area, &highest).ok());
    EXPECT_EQ(highest, 0u);
    area_close(area);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << path;
  }
  DateStamp before = date_stamp_now();
  write_samples("2:250/10", "$" + dir.file("sq"), true, AreaCreation::kCreateOnFirstWrite);
  write_samples("2:250/10", dir.file("dir"), true, AreaCreation::kCreateOnFirstWrite);
  DateStamp after = date_stamp_now();
  expect_samples(read_area_with_api(dir.file("sq"), MSGTYPE_SQUISH, 2), "2:250/10", "0:0/0", "2:250/10",
                 before, after);
  expect_samples(read_area_with_api(dir.file("dir"), MSGTYPE_SDM | MSGTYPE_ECHO, 2), "2:250/10", "2:0/0",
                 "2:250/10", before, after);
  Area area = area_at(dir.file("dir"), "", "2:250/10");
  EXPECT_TRUE(area_open(area, AreaCreation::kCreateOnFirstWrite).ok());
  EXPECT_TRUE(area_exists(area));
  area_close(area);
}

// Looking into an area that is not there makes nothing.
TEST(OpenArea, AnAreaOpenedOnlyIfItExistsIsNotMade) {
  TempDir dir;
  for (const std::string& path : {"$" + dir.file("sq"), dir.file("dir")}) {
    Area area = area_at(path, "", "2:250/10");
    EXPECT_TRUE(area_open(area, AreaCreation::kExistingOnly).ok()) << path;
    EXPECT_FALSE(area_exists(area));
    EXPECT_FALSE(area_lock(area).ok()) << "nothing to lock, and nothing made";
    EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << path;
  }
  for (const std::string& path : {"$" + dir.file("sq"), dir.file("dir")}) {
    append("2:250/10", path, true, {});
    Area area = area_at(path, "", "2:250/10");
    EXPECT_TRUE(area_open(area, AreaCreation::kExistingOnly).ok()) << path;
    EXPECT_TRUE(area_exists(area));
    area_close(area);
  }
}

// The sent bit goes onto the message that was read, and onto no other: a
// tosser may have renumbered the area since.
TEST(MarkSent, SetsTheBitOnlyOnTheMessageThatWasRead) {
  TempDir dir;
  for (const std::string& path : {"$" + dir.file("sq"), dir.file("dir")}) {
    SCOPED_TRACE(path);
    NewMessage first = plain_message("2:250/10");
    first.attr = MSGLOCAL;
    NewMessage second = first;
    second.subject = "second";
    ASSERT_TRUE(append("2:250/10", path, true, {first, second}));
    Area area = area_at(path, "", "2:250/10");
    ASSERT_TRUE(area_open(area, AreaCreation::kExistingOnly).ok());
    uint32_t first_number = area_next_number(area, 0);
    uint32_t second_number = area_next_number(area, first_number);
    std::optional<AreaMessage> one = area_read(area, first_number, MessageParts::kHeaderAndControl);
    std::optional<AreaMessage> two = area_read(area, second_number, MessageParts::kWhole);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(two->text, std::string("t") + '\0');
    bool marked = false;
    EXPECT_TRUE(area_mark_sent(area, *two, &marked).ok());
    EXPECT_TRUE(marked);
    AreaMessage moved = *one;
    moved.number = second_number;  // what a purge of the first would leave there
    EXPECT_TRUE(area_mark_sent(area, moved, &marked).ok());
    EXPECT_FALSE(marked);
    area_close(area);
    Area again = area_at(path, "", "2:250/10");
    ASSERT_TRUE(area_open(again, AreaCreation::kExistingOnly).ok());
    EXPECT_EQ(area_read(again, first_number, MessageParts::kHeaderAndControl)->header.attr & MSGSENT, 0u);
    EXPECT_EQ(area_read(again, second_number, MessageParts::kHeaderAndControl)->header.attr & MSGSENT,
              MSGSENT);
    area_close(again);
  }
}

}  // namespace
