#include "settings/run_options.h"

#include <gtest/gtest.h>

#include <climits>

#include "settings/config.h"

namespace {

struct SwitchCase {
  std::vector<std::string> args;
  uint16_t jobs;
  int32_t verbose;
  int32_t log_level;
  char date_style;
};

TEST(Switches, LettersPrefixesAndRepeats) {
  const SwitchCase cases[] = {
      {{}, 0, 0, 0, 'n'},
      {{"-i"}, kJobInbound, 0, 0, 'n'},
      {{"/o"}, kJobOutbound, 0, 0, 'n'},
      {{"a"}, kJobGroupList, 0, 0, 'n'},
      {{"I"}, kJobInbound, 0, 0, 'n'},
      {{"--i"}, 0, 0, 0, 'n'},
      {{"-io"}, kJobInbound, 0, 0, 'n'},
      {{"-inbound"}, kJobInbound, 0, 0, 'n'},
      {{"-a", "-o", "-i"}, kJobInbound | kJobOutbound | kJobGroupList, 0, 0, 'n'},
      {{"-S"}, 0, 0, 0, 's'},
      {{"-lll"}, 0, 0, 3, 'n'},
      {{"-lL"}, 0, 0, 2, 'n'},
      {{"-ll", "-l"}, 0, 0, 3, 'n'},
      {{"-vvl"}, 0, 2, 0, 'n'},
      {{"-lvl"}, 0, 0, 1, 'n'},
      {{"-llll", "-vvvv", "-i"}, kJobInbound, 4, 4, 'n'},
      {{"-x", "-i"}, kJobInbound, 0, 0, 'n'},
      {{"", "-", "/", "--", "x"}, 0, 0, 0, 'n'},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& arg : c.args) shown += "[" + arg + "]";
    RunOptions options = options_parse_switches(c.args);
    EXPECT_EQ(options.jobs, c.jobs) << shown;
    EXPECT_EQ(options.verbose, c.verbose) << shown;
    EXPECT_EQ(options.log_level, c.log_level) << shown;
    EXPECT_EQ(options.date_style, c.date_style) << shown;
  }
}

TEST(Switches, ProgramNameIsTheLastPathComponent) {
  EXPECT_EQ(options_program_name("C:\\TOOLS\\KELVO.EXE"), "KELVO.EXE");
  EXPECT_EQ(options_program_name("kelvo"), "kelvo");
  EXPECT_EQ(options_program_name("/usr/local/bin/kelvo"), "kelvo");
  EXPECT_EQ(options_program_name("./build\\odd/kelvo"), "kelvo");
}

TEST(HomePath, JoinsWithASlash) {
  EXPECT_EQ(options_home_path(".", "newsrc", "kelvo"), "./newsrc");
  EXPECT_EQ(options_home_path("", "kelvo.log", "kelvo"), "/kelvo.log");
  EXPECT_EQ(options_home_path("/var/spool/fido", "newsrc", "kelvo"), "/var/spool/fido/newsrc");
}

TEST(HomePathDeathTest, APathBeyondTheSystemLimitIsRefused) {
  std::string home(PATH_MAX, 'h');
  EXPECT_EXIT(options_home_path(home, "newsrc", "kelvo"), testing::ExitedWithCode(1),
              "^kelvo: path too long");
}

TEST(GatewaySettings, DefaultsWhenTheKeysAreAbsent) {
  GatewaySettings settings = options_gateway_settings({});
  EXPECT_EQ(settings.gateway_address, kDefaultGatewayAddress);
  EXPECT_EQ(settings.domain, kDefaultDomain);
  EXPECT_EQ(settings.default_recipient, " ");
  EXPECT_EQ(settings.origin, "");
  EXPECT_EQ(settings.origin_limit, 57 - static_cast<int32_t>(settings.gateway_address.size()));
}

TEST(GatewaySettings, OriginIsCutToTheRoomTheAddressLeaves) {
  std::string origin(60, 'o');
  GatewaySettings settings = options_gateway_settings(
      {{"from", "2:250/10.3"}, {"domain", "example.org"}, {"to", "All"}, {"origin", origin}});
  EXPECT_EQ(settings.gateway_address, "2:250/10.3");
  EXPECT_EQ(settings.domain, "example.org");
  EXPECT_EQ(settings.default_recipient, "All");
  EXPECT_EQ(settings.origin_limit, 47);
  EXPECT_EQ(settings.origin, origin.substr(0, 47));
}

TEST(GatewaySettings, AnAddressLongerThan57CharactersCutsNothing) {
  std::string address(60, '1');
  std::string origin(100, 'o');
  GatewaySettings settings = options_gateway_settings({{"from", address}, {"origin", origin}});
  EXPECT_EQ(settings.origin_limit, -3);
  EXPECT_EQ(settings.origin, origin);
}

TEST(GatewaySettings, AnEmptyQuotedOriginStaysEmpty) {
  EXPECT_EQ(options_gateway_settings({{"origin", ""}}).origin, "");
  EXPECT_EQ(options_gateway_settings({{"origin", std::nullopt}, {"origin", "later"}}).origin, "");
}

TEST(GatewaySettings, FetchCountsDefaultToNoLimit) {
  GatewaySettings settings = options_gateway_settings({});
  EXPECT_EQ(settings.initial_fetch, 0);
  EXPECT_EQ(settings.max_fetch, 0);
  settings = options_gateway_settings({{"initialfetch", "500"}, {"maxfetch", "2000"}});
  EXPECT_EQ(settings.initial_fetch, 500);
  EXPECT_EQ(settings.max_fetch, 2000);
}

TEST(OptionsCount, DecimalNumbersFromZeroUp) {
  struct Case {
    std::optional<std::string> value;
    std::optional<int32_t> count;
  };
  const Case cases[] = {
      {std::nullopt, 7},     {"0", 0},           {"500", 500},         {"0042", 42},
      {"2147483647", INT32_MAX}, {"2147483648", std::nullopt}, {"", std::nullopt},
      {"-1", std::nullopt},  {"5OO", std::nullopt}, {"1e3", std::nullopt}, {" 5", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.count, options_count({{"maxfetch", c.value}}, "maxfetch", 7)) << c.value.value_or("(none)");
  }
  EXPECT_EQ(7, options_count({}, "maxfetch", 7));
}

TEST(GatewaySettingsDeathTest, ACountThatIsNoNumberEndsTheProgram) {
  EXPECT_EXIT(options_gateway_settings({{"maxfetch", "lots"}}), testing::ExitedWithCode(1),
              "^kelvo.cfg: maxfetch must be a number from 0 to 2147483647, not \"lots\"\n$");
}

}  // namespace
