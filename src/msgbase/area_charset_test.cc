/*
 * Runs area_charset over a small configuration and checks both the charset returned and the exact
 * text on standard error, which must be empty for a known set.
 */
#include "msgbase/area_charset.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(AreaCharset, TheSetKelvoCfgNamesWhenIconvKnowsItElseLatin1) {
  // fido.plain names no set and gets the general CP437. The misspelt CP886 does not fall back to
  // that entry but to LATIN-1.
  const ConfigList config = {{"charset", "CP437"},
                             {"fido.ru", "$/fido/ru", "cp866"},
                             {"fido.utf", "/fido/utf", "UTF-8"},
                             {"fido.typo", "/fido/typo", "CP886"},
                             {"fido.plain", "/fido/plain"}};
  struct Case {
    const char* group;
    const char* charset;
    const char* reported;
  } cases[] = {
      {"fido.ru", "cp866", ""},
      {"fido.utf", "UTF-8", ""},
      {"fido.plain", "CP437", ""},
      {"fido.typo", "LATIN-1",
       "Unknown charset CP886 for fido.typo; its messages are read and written as LATIN-1\n"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(area_charset(config, c.group), c.charset) << c.group;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.reported) << c.group;
  }
}

}  // namespace
