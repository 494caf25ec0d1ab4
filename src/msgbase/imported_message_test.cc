#include "msgbase/imported_message.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(ImportedMessageRecognised, NeedsKelvosPidAndAHeaderKludge) {
  struct Case {
    const char* name;
    std::string control;
    bool recognised;
  } cases[] = {
      {"an import", "\x01MSGID: 2:250/10@1 2\x01PID: Kelvo 0.34\x01RFC-Message-ID: <x@y>", true},
      {"an import without Message-ID", "\x01PID: Kelvo 0.34\x01RFC-Path: a!b", true},
      {"an import as *.MSG text", "\x01PID: Kelvo 0.34\r\x01RFC-Path: a!b\r", true},
      {"a PID without version", "\x01PID: Kelvo\x01RFC-Path: a!b", true},
      {"kelvo-post's message", "\x01MSGID: 2:250/10 1\x01PID: Kelvo 0.34\x01" "CHARSET: LATIN-1 2",
       false},
      {"another program's PID", "\x01PID: GoldED+ 1.1.5\x01RFC-Message-ID: <x@y>", false},
      {"a product that only begins the same", "\x01PID: KelvoX 1\x01RFC-Path: a", false},
      {"a header kludge in the text only", "\x01PID: Kelvo 0.34\rRFC-Path: a", false},
      {"nothing", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(imported_message_recognised(c.control), c.recognised) << c.name;
}

}  // namespace
