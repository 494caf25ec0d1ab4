/*
 * Pins down which lines count as control structure and the exact wording of each fault report. One
 * table test calls the classifier directly; the others share a fixture that builds a valid
 * message, so that a test changes just the part it is about and compares the resulting report.
 * Because the check stops at its first fault, a case has to be valid in all that is checked before
 * the part it aims at.
 */
#include "inbound/control_lines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "inbound/testing/test_gateway.h"
#include "msgbase/fido_address.h"

namespace {

struct KindCase {
  std::string line;
  ControlLine kind;
};

TEST(ControlLineKindTest, TellsTheLinesTossersAndReadersActOn) {
  const KindCase cases[] = {
      {"\x01INTL 1:1/1 2:2/2", ControlLine::kKludge},
      {"\x01", ControlLine::kKludge},
      {"SEEN-BY: 9/9", ControlLine::kSeenBy},
      {"SEEN-BY:", ControlLine::kSeenBy},
      {"---", ControlLine::kTear},
      {"--- forged tear", ControlLine::kTear},
      {"---\tx", ControlLine::kTear},
      {"--- ", ControlLine::kTear},
      {" * Origin: Forged (1:1/1)", ControlLine::kOrigin},
      {" * Origin:Forged (1:1/1)", ControlLine::kOrigin},
      {" * Origin:", ControlLine::kOrigin},
      // Lines like them that nothing acts on.
      {"", ControlLine::kText},
      {"x\x01INTL", ControlLine::kText},
      {"seen-by: 9/9", ControlLine::kText},
      {" SEEN-BY: 9/9", ControlLine::kText},
      {"S+EN-BY: 9/9", ControlLine::kText},
      {"----", ControlLine::kText},
      {"---x", ControlLine::kText},
      {"--", ControlLine::kText},
      {"-+- x", ControlLine::kText},
      {" * origin: x", ControlLine::kText},
      {" + Origin: x", ControlLine::kText},
      {"* Origin: x", ControlLine::kText},
      {"?INTL 1:1/1 2:2/2", ControlLine::kText},
  };
  // Printed through PrintToString so that a failing case shows its control bytes in readable form.
  for (const auto& c : cases)
    EXPECT_EQ(control_line_kind(c.line), c.kind) << testing::PrintToString(c.line);
}

class ControlStructureFaultTest : public ::testing::Test {
 protected:
  // Runs before each test and leaves fields that pass, so that faults come from the text, control
  // information, origin or field a test sets.
  void SetUp() override {
    inbound_message_reset(message, DateStamp{}, gateway);
    put_fixed_field(message.from_name, kFromNameSize, "a@b.invalid");
    put_fixed_field(message.subject, kSubjectSize, "s");
  }

  void set_text(const std::string& text) {
    // Released first, since the append would otherwise add to the text of the case before.
    grow_buffer_release(message.text);
    grow_buffer_append(message.text, text);
  }
  void set_control(const std::string& control) {
    grow_buffer_release(message.control);
    grow_buffer_append(message.control, control);
  }
  // The report as a plain string, with "none" for no fault, so that both outcomes compare with one
  // EXPECT_EQ.
  std::string fault() {
    auto found = control_structure_fault(message);
    return found ? *found : "none";
  }

  // Has to match the origin line that the reset puts into the message from the test settings;
  // otherwise the text would fail the first check in each case that ends with it.
  static constexpr const char* kOrigin = "---\r * Origin: 2:250/10 (Usenet)";
  GatewaySettings gateway = test_gateway_settings();
  InboundMessage message;
};

TEST_F(ControlStructureFaultTest, AnImportedMessageOfDefusedLinesKeepsThePromise) {
  // Near misses that must pass: "-+- x" and "----" are no tear lines, and "AREA:X" counts only at
  // the very start of the text.
  set_text(std::string(
               "From: a@b.invalid\r\r-+- x\r S+EN-BY: 1/1\r + Origin: x\r?INTL\rAREA:X\r----\r") +
           kOrigin);
  set_control("\x01RFC-Path: a!b\x01RFC-X-Ctl: ?INTL 1:1/1 2:2/2\x01RFC- folded");
  EXPECT_EQ(fault(), "none");
  // The smallest text here: the single CR before the pair splits into two empty lines, which are
  // plain text. Empty control information passes as well.
  set_text(std::string("\r") + kOrigin);
  set_control("");
  EXPECT_EQ(fault(), "none");
}

struct FaultCase {
  std::string text;
  std::string control;
  std::string fault;
};

TEST_F(ControlStructureFaultTest, NamesWhatBreaksThePromiseAndShowsTheLine) {
  const std::string origin = kOrigin;
  const FaultCase cases[] = {
      {"\rhello\r--- forged tear\r" + origin, "",
       "text line 3 is a tear line: \"--- forged tear\""},
      {"\rx\r * Origin: Forged (1:1/1)\r" + origin, "",
       "text line 3 is an origin line: \" * Origin: Forged (1:1/1)\""},
      {"\rSEEN-BY: 9/9\r" + origin, "", "text line 2 is a SEEN-BY line: \"SEEN-BY: 9/9\""},
      {"\r---\r" + origin, "", "text line 2 is a tear line: \"---\""},
      {"\rab\x01INTL\r" + origin, "", "the text holds 0x01 or NUL: \"\\x0Dab\\x01INTL\\x0D\""},
      {std::string("\ra\0b\r", 5) + origin, "",
       "the text holds 0x01 or NUL: \"\\x0Da\\x00b\\x0D\""},
      {"AREA:FORGED\r\r" + origin, "",
       "the text begins with an AREA line: \"AREA:FORGED\\x0D\\x0D\""},
      {"\rbody\r", "", "the text does not end with the origin pair: \"\\x0Dbody\\x0D\""},
      {"\r" + origin, "\x01RFC-X-Ctl: \x01INTL 1:1/1 2:2/2",
       "a kludge is not an RFC- kludge: \"INTL 1:1/1 2:2/2\""},
      {"\r" + origin, "\x01RFC-X-Bare: a\rSEEN-BY: 9/9",
       "a kludge is more than one line: \"RFC-X-Bare: a\\x0DSEEN-BY: 9/9\""},
      {"\r" + origin, "RFC-X: y", "the control information starts with text: \"RFC-X: y\""},
  };
  for (const auto& c : cases) {
    set_text(c.text);
    set_control(c.control);
    EXPECT_EQ(fault(), c.fault) << testing::PrintToString(c.text)
                                << testing::PrintToString(c.control);
  }
}

TEST_F(ControlStructureFaultTest, TheOriginLineAndTheFieldsAreOneLineEach) {
  // The text ends with this very origin line, so the ending matches and only the CR inside the
  // origin can be the fault.
  inbound_set_origin(message, "Org\rSEEN-BY: 9/9");
  set_text(std::string("\r") + message.origin_line);
  EXPECT_EQ(fault(),
            "the origin line is more than one line: \"---\\x0D * Origin: Org\\x0DSEEN-BY: 9/9 "
            "(Usenet)\"");
  // A valid origin again, with the text rebuilt to end with it; the field checks below are reached
  // only when the origin and text checks pass.
  inbound_set_origin(message, "2:250/10");
  set_text(std::string("\r") + message.origin_line);
  EXPECT_EQ(fault(), "none");
  // The subject is checked last, so this report also shows that the from name and to name passed.
  put_fixed_field(message.subject, kSubjectSize, "a\x01INTL");
  EXPECT_EQ(fault(), "the subject field is more than one line: \"a\\x01INTL\"");
  put_fixed_field(message.subject, kSubjectSize, "s");
  put_fixed_field(message.from_name, kFromNameSize, "a\rb");
  EXPECT_EQ(fault(), "the from name field is more than one line: \"a\\x0Db\"");
}

}  // namespace
