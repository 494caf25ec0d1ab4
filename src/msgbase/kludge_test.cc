/*
 * Runs kludge_find and kludge_join over tables of control information, one row for each form or
 * edge case. A row holds the raw bytes and the value wanted, with std::nullopt for no value, and
 * its name is printed when it fails.
 */
#include "msgbase/kludge.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct KludgeCase {
  const char* name;
  std::string control;
  std::optional<std::string> msgid;
};

TEST(KludgeFind, FindsTheFirstKludgeOfTheName) {
  // The zero-byte row gives its length because a std::string built from a plain literal stops at
  // the first zero: 7 bytes of PID, 22 of MSGID and the zero itself make 30.
  const KludgeCase cases[] = {
      {"Squish form", std::string("\x01MSGID: 2:250/10 1a2b3c4d\x01PID: GoldED"), "2:250/10 1a2b3c4d"},
      {"*.MSG form with its zero byte", std::string("\x01PID: x\x01MSGID: 1:2/3 00000001\0", 30),
       "1:2/3 00000001"},
      {"CRs between the kludges", "\x01MSGID: 1:2/3 abc\r\x01PID: x\r", "1:2/3 abc"},
      {"blanks and tabs around the value", "\x01MSGID:  \t2:5020/1 deadbeef \t\x01", "2:5020/1 deadbeef"},
      {"no blank after the colon", "\x01MSGID:1:2/3 9", "1:2/3 9"},
      {"the first of two", "\x01MSGID: a 1\x01MSGID: b 2", "a 1"},
      {"a name that only begins the same", "\x01MSGIDX: a 1\x01MSGID: b 2", "b 2"},
      {"small letters are another name", "\x01msgid: a 1", std::nullopt},
      {"an empty value", "\x01MSGID:  \x01PID: x", std::nullopt},
      {"not at a kludge's start", "PID: x MSGID: a 1", std::nullopt},
      {"a REPLY is not a MSGID", "\x01REPLY: 1:2/3 4", std::nullopt},
      {"nothing at all", "", std::nullopt},
      {"a value cut by the end of the control information", "\x01MSGID: <a@b>", "<a@b>"},
  };
  for (const KludgeCase& c : cases) {
    std::optional<std::string_view> found = kludge_find(c.control, "MSGID");
    std::optional<std::string> got;
    // The view owns no bytes; a string copy can be compared with the row's optional string.
    if (found) got = std::string(*found);
    EXPECT_EQ(got, c.msgid) << c.name;
  }
}

struct JoinCase {
  const char* name;
  const char* kludge;
  std::string control;
  std::optional<std::string> joined;
};

TEST(KludgeJoin, JoinsEveryKludgeOfTheNameInAnyCase) {
  // Length 45 keeps what stands behind the zero byte: 22 bytes, the zero, then 22 more. Without it
  // the string would end at the zero and the row could not show that <c@d> is left out.
  const JoinCase cases[] = {
      {"one", "RFC-References", "\x01RFC-References: <a@b>", "<a@b>"},
      {"split in three", "RFC-References",
       "\x01RFC-References: <a@b>\x01RFC-Path: x\x01RFC-References: <c@d>\r"
       "\x01rfc-references: <e@f>",
       "<a@b> <c@d> <e@f>"},
      {"the case of the article's header", "RFC-Message-ID", "\x01RFC-Message-Id: <a@b>", "<a@b>"},
      {"empty values are passed over", "RFC-References",
       "\x01RFC-References: \x01RFC-References: <a@b>", "<a@b>"},
      {"ends at the zero byte", "RFC-References",
       std::string("\x01RFC-References: <a@b>\0\x01RFC-References: <c@d>", 45), "<a@b>"},
      {"a longer name is another", "RFC-References", "\x01RFC-References-X: <a@b>", std::nullopt},
      {"none", "RFC-References", "\x01MSGID: 1:2/3 4", std::nullopt},
  };
  for (const JoinCase& c : cases) EXPECT_EQ(kludge_join(c.control, c.kludge), c.joined) << c.name;
}

}  // namespace
