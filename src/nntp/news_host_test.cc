/*
 * Checks how news host texts are split and which source supplies them. One table holds texts that
 * must parse, with the host and port expected, and one list holds texts that must be refused. The
 * fixture tests then set the configuration and the environment step by step and look at what
 * news_host_setting picks.
 */
#include "nntp/news_host.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "settings/config.h"

namespace {

struct HostCase {
  const char* text;
  const char* host;  // nullptr: refused
  int port;          // -1: none given
};

TEST(NewsHostParse, SplitsHostAndPort) {
  const HostCase cases[] = {
      {"news.example.org", "news.example.org", -1},
      {"news.example.org:119", "news.example.org", 119},
      {"127.0.0.1", "127.0.0.1", -1},
      {"127.0.0.1:1190", "127.0.0.1", 1190},
      {"[::1]", "::1", -1},
      {"[::1]:563", "::1", 563},
      {"[fe80::1%eth0]:119", "fe80::1%eth0", 119},
      {"::1", "::1", -1},
      {"2001:db8::2", "2001:db8::2", -1},
      {"host:65535", "host", 65535},
      {"host:00119", "host", 119},
  };
  for (const HostCase& c : cases) {
    auto parsed = news_host_parse(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed->host, c.host) << c.text;
    // No port can be -1, so it marks a missing one and both cases fit one comparison.
    EXPECT_EQ(parsed->port.has_value() ? *parsed->port : -1, c.port) << c.text;
  }
}

TEST(NewsHostParse, RefusesBrokenHostTexts) {
  // "host:1234567" fails on its length before a digit is read, and "host:" and "[::1]:" fail
  // because a colon must have a port after it.
  for (const char* text : {"", ":119", "host:", "host:0", "host:65536", "host:119x", "host:-1",
                           "host: 119", "host:1234567", "[::1", "[]", "[]:119", "[::1]x",
                           "[::1]:", "[::1]:abc"})
    EXPECT_FALSE(news_host_parse(text).has_value()) << text;
}

struct NewsHostSettingTest : ::testing::Test {
  void SetUp() override {
    unsetenv("NEWSSERVER");
    unsetenv("NNTPSERVER");
  }
  // The environment belongs to the whole process, so a variable left set would reach the tests
  // that run later.
  void TearDown() override { SetUp(); }

  // The text of the chosen setting, or "(none)".
  std::string chosen() const {
    auto setting = news_host_setting(config);
    return setting ? setting->text : "(none)";
  }

  ConfigList config;
};

// The sources are added from the lowest rank up, so each new value has to win over those already
// set. The empty NEWSSERVER and the key without a value must leave the choice as it was.
TEST_F(NewsHostSettingTest, ConfigThenNewsserverThenNntpserver) {
  EXPECT_EQ(chosen(), "(none)");
  setenv("NNTPSERVER", "nntp.example", 1);
  EXPECT_EQ(chosen(), "nntp.example");
  setenv("NEWSSERVER", "", 1);
  EXPECT_EQ(chosen(), "nntp.example");
  setenv("NEWSSERVER", "news.example", 1);
  EXPECT_EQ(chosen(), "news.example");
  config = {{"newsserver", std::nullopt}};
  EXPECT_EQ(chosen(), "news.example");
  config = {{"newsserver", std::string("cfg.example:1190")}};
  EXPECT_EQ(chosen(), "cfg.example:1190");
}

TEST_F(NewsHostSettingTest, TheChosenTextIsReadAsAHost) {
  config = {{"newsserver", std::string("cfg.example:1190")}};
  auto setting = news_host_setting(config);
  ASSERT_TRUE(setting && setting->host);
  EXPECT_EQ(setting->host->host, "cfg.example");
  EXPECT_EQ(setting->host->port, 1190);

  // Port 0 is refused, yet the text stays chosen: a bad value does not fall back to the
  // environment.
  config = {{"newsserver", std::string("cfg.example:0")}};
  setting = news_host_setting(config);
  ASSERT_TRUE(setting);
  EXPECT_EQ(setting->text, "cfg.example:0");
  EXPECT_FALSE(setting->host);
}

}  // namespace
