#include "settings/run_options.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "settings/config.h"

namespace {

// The settings of a configuration they take.
GatewaySettings accepted_settings(const ConfigList& config) {
  SettingResult<GatewaySettings> read = options_gateway_settings(config);
  EXPECT_EQ(read.failure, "");
  return read.value.value_or(GatewaySettings{});
}

struct SwitchCase {
  std::vector<std::string> args;
  uint16_t jobs;
  int32_t verbose;
  int32_t log_level;
  char date_style;
  RunRequest request = RunRequest::kJobs;
  bool dry_run = false;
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
      {{"-h"}, 0, 0, 0, 'n', RunRequest::kUsage},
      {{"/H", "-i"}, kJobInbound, 0, 0, 'n', RunRequest::kUsage},
      {{"--help"}, 0, 0, 0, 'n', RunRequest::kUsage},
      {{"--version"}, 0, 0, 0, 'n', RunRequest::kVersion},
      {{"--version", "--help"}, 0, 0, 0, 'n', RunRequest::kUsage},
      {{"--help", "--version"}, 0, 0, 0, 'n', RunRequest::kUsage},
      {{"--helpme", "--versions", "-version"}, 0, 1, 0, 'n'},  // -version is -v
      {{"-n", "-i"}, kJobInbound, 0, 0, 'n', RunRequest::kJobs, true},
      {{"-N"}, 0, 0, 0, 'n', RunRequest::kJobs, true},
      {{"--n"}, 0, 0, 0, 'n'},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& arg : c.args) shown += "[" + arg + "]";
    RunOptions options = options_parse_switches(c.args);
    EXPECT_EQ(options.jobs, c.jobs) << shown;
    EXPECT_EQ(options.verbose, c.verbose) << shown;
    EXPECT_EQ(options.log_level, c.log_level) << shown;
    EXPECT_EQ(options.date_style, c.date_style) << shown;
    EXPECT_EQ(options.request, c.request) << shown;
    EXPECT_EQ(options.dry_run, c.dry_run) << shown;
  }
}

TEST(Switches, ProgramNameIsTheLastPathComponent) {
  EXPECT_EQ(options_program_name("C:\\TOOLS\\KELVO.EXE"), "KELVO.EXE");
  EXPECT_EQ(options_program_name("kelvo"), "kelvo");
  EXPECT_EQ(options_program_name("/usr/local/bin/kelvo"), "kelvo");
  // Both separators count on any system, and the last of either kind decides, here the '/' after
  // the '\'.
  EXPECT_EQ(options_program_name("./build\\odd/kelvo"), "kelvo");
}

TEST(HomePath, JoinsWithASlash) {
  EXPECT_EQ(options_home_path(".", "newsrc", "kelvo").value, "./newsrc");
  EXPECT_EQ(options_home_path("", "kelvo.log", "kelvo").value, "/kelvo.log");
  EXPECT_EQ(options_home_path("/var/spool/fido", "newsrc", "kelvo").value, "/var/spool/fido/newsrc");
}

TEST(HomePath, APathBeyondTheSystemLimitIsRefused) {
  std::string home(PATH_MAX, 'h');
  SettingResult<std::string> path = options_home_path(home, "newsrc", "kelvo");
  EXPECT_FALSE(path.value);
  EXPECT_EQ(path.failure, "kelvo: path too long (over " + std::to_string(PATH_MAX - 1) +
                              " characters): " + home + "/newsrc");
}

TEST(GatewaySettings, DefaultsWhenTheKeysAreAbsent) {
  GatewaySettings settings = accepted_settings({});
  EXPECT_EQ(settings.gateway_address, kDefaultGatewayAddress);
  EXPECT_EQ(settings.domain, kDefaultDomain);
  EXPECT_EQ(settings.ftn_domain, kDefaultFtnDomain);
  EXPECT_EQ(settings.default_recipient, " ");
  EXPECT_EQ(settings.origin, "");
  EXPECT_EQ(settings.origin_limit, 57 - static_cast<int32_t>(settings.gateway_address.size()));
  EXPECT_EQ(settings.news_charset, "ISO-8859-1");
}

TEST(GatewaySettings, NewsCharsetNamesTheSetOfUndeclaredNewsText) {
  EXPECT_EQ(accepted_settings({{"newscharset", "windows-1251"}}).news_charset, "windows-1251");
  EXPECT_EQ(accepted_settings({{"newscharset", ""}}).news_charset, "ISO-8859-1");
  EXPECT_EQ(accepted_settings({{"newscharset", std::nullopt}}).news_charset, "ISO-8859-1");
}

TEST(GatewaySettings, MaxMsgSizeIsNoneOrRoomForAnOriginLine) {
  EXPECT_EQ(accepted_settings({}).max_msg_size, 0u);
  EXPECT_EQ(accepted_settings({{"maxmsgsize", "0"}}).max_msg_size, 0u);
  EXPECT_EQ(accepted_settings({{"maxmsgsize", "14000"}}).max_msg_size, 14000u);
  EXPECT_EQ(accepted_settings({{"maxmsgsize", "1024"}}).max_msg_size, 1024u);
  EXPECT_EQ(options_gateway_settings({{"maxmsgsize", "1023"}}).failure,
            "kelvo.cfg: maxmsgsize must be 0 or a whole number from 1024 to 1048576, not \"1023\".");
  EXPECT_EQ(options_gateway_settings({{"maxmsgsize", "1048577"}}).failure,
            "kelvo.cfg: maxmsgsize must be a whole number from 0 to 1048576, not \"1048577\".");
}

TEST(GatewaySettings, TheTossersListsAreKeptOnlyWhenNamed) {
  GatewaySettings none = accepted_settings({});
  EXPECT_EQ(none.echo_toss_log, "");
  EXPECT_EQ(none.echomail_jam, "");
  GatewaySettings both = accepted_settings(
      {{"echotosslog", "/var/fido/echotoss.log"}, {"echomailjam", "/var/fido/echomail.jam"}});
  EXPECT_EQ(both.echo_toss_log, "/var/fido/echotoss.log");
  EXPECT_EQ(both.echomail_jam, "/var/fido/echomail.jam");
}

TEST(GatewaySettings, FtnDomainNamesTheFtnOnTheInternet) {
  EXPECT_EQ(accepted_settings({{"ftndomain", "fido.de"}}).ftn_domain, "fido.de");
  EXPECT_EQ(accepted_settings({{"ftndomain", ""}}).ftn_domain, kDefaultFtnDomain);
  EXPECT_EQ(accepted_settings({{"domain", "gate.example.org"}}).ftn_domain, kDefaultFtnDomain);
}

TEST(GatewaySettings, OriginIsCutToTheRoomTheAddressLeaves) {
  std::string origin(60, 'o');
  GatewaySettings settings = accepted_settings(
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
  GatewaySettings settings = accepted_settings({{"from", address}, {"origin", origin}});
  EXPECT_EQ(settings.origin_limit, -3);
  EXPECT_EQ(settings.origin, origin);
}

TEST(GatewaySettings, AnEmptyQuotedOriginStaysEmpty) {
  EXPECT_EQ(accepted_settings({{"origin", ""}}).origin, "");
  EXPECT_EQ(accepted_settings({{"origin", std::nullopt}, {"origin", "later"}}).origin, "");
}

TEST(GatewaySettings, FetchCountsDefaultToNoLimit) {
  GatewaySettings settings = accepted_settings({});
  EXPECT_EQ(settings.initial_fetch, 0);
  EXPECT_EQ(settings.max_fetch, 0);
  settings = accepted_settings({{"initialfetch", "500"}, {"maxfetch", "0"}});
  EXPECT_EQ(settings.initial_fetch, 500);
  EXPECT_EQ(settings.max_fetch, 0);
  settings = accepted_settings({{"maxfetch", "2147483647"}});
  EXPECT_EQ(settings.max_fetch, INT32_MAX);
}

TEST(GatewaySettings, TheRulesKeysDefaultToNoRule) {
  GatewaySettings none = accepted_settings({});
  EXPECT_EQ(none.max_crosspost, 0);
  EXPECT_EQ(none.kill_file, "");
  EXPECT_EQ(none.export_age_days, 0);
  GatewaySettings set =
      accepted_settings({{"maxcrosspost", "5"}, {"killfile", "kill.rules"}, {"exportage", "30"}});
  EXPECT_EQ(set.max_crosspost, 5);
  EXPECT_EQ(set.kill_file, "kill.rules");
  EXPECT_EQ(set.export_age_days, 30);
}

TEST(GatewaySettings, TheArticleWindowIs200UnlessSetFrom1To1000) {
  EXPECT_EQ(accepted_settings({}).article_window, 200);
  EXPECT_EQ(accepted_settings({{"window", "1"}}).article_window, 1);
  EXPECT_EQ(accepted_settings({{"window", "1000"}}).article_window, 1000);
}

TEST(GatewaySettings, PostingGoesOverFourConnectionsUnlessSetFrom1To32) {
  EXPECT_EQ(accepted_settings({}).post_connections, 4);
  EXPECT_EQ(accepted_settings({{"postconnections", "1"}}).post_connections, 1);
  EXPECT_EQ(accepted_settings({{"postconnections", "32"}}).post_connections, 32);
}

TEST(GatewaySettings, TheLockWaitIs60SecondsUnlessSetFrom0To3600) {
  EXPECT_EQ(accepted_settings({}).lock_wait_seconds, 60);
  EXPECT_EQ(accepted_settings({{"lockwait", std::nullopt}}).lock_wait_seconds, 60);
  EXPECT_EQ(accepted_settings({{"lockwait", "0"}}).lock_wait_seconds, 0);
  EXPECT_EQ(accepted_settings({{"lockwait", "3600"}}).lock_wait_seconds, 3600);
  EXPECT_EQ(accepted_settings({{"importbatch", std::nullopt}}).import_batch, 100);
  EXPECT_EQ(accepted_settings({{"importbatch", "1"}}).import_batch, 1);
}

TEST(GatewaySettings, TimeoutAndMaxArticleHaveTheirDefaultsAndTakeWholeNumbers) {
  GatewaySettings defaults = accepted_settings({{"timeout", std::nullopt}});
  EXPECT_EQ(defaults.timeout_seconds, 120);
  EXPECT_EQ(defaults.max_article_bytes, 1048576u);
  GatewaySettings set = accepted_settings({{"timeout", "1"}, {"maxarticle", "20000"}});
  EXPECT_EQ(set.timeout_seconds, 1);
  EXPECT_EQ(set.max_article_bytes, 20000u);
  GatewaySettings most =
      accepted_settings({{"timeout", "86400"}, {"maxarticle", "1073741824"}});
  EXPECT_EQ(most.timeout_seconds, 86400);
  EXPECT_EQ(most.max_article_bytes, 1073741824u);
}

struct NumberCase {
  const char* text;
  std::optional<uint64_t> number;  // in 1..1000
};

TEST(ParseNumber, OnlyDecimalDigitsWithinTheRange) {
  // Leading zeros add nothing, so "0001000" is 1000, the upper end, which still belongs to the
  // range. The row of nines is refused at its fourth digit, as 9999 passes 1000, long before the
  // number could overflow.
  const NumberCase cases[] = {
      {"1", 1},         {"1000", 1000},   {"0001000", 1000}, {"0", std::nullopt},
      {"1001", std::nullopt}, {"", std::nullopt}, {"-5", std::nullopt}, {"+5", std::nullopt},
      {" 5", std::nullopt},   {"5s", std::nullopt}, {"99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(options_parse_number(c.text, 1, 1000), c.number) << c.text;
}

TEST(GatewaySettings, AnUnreadableNumberRefusesTheSettings) {
  EXPECT_EQ(options_gateway_settings({{"timeout", "2m"}}).failure,
            "kelvo.cfg: timeout must be a whole number from 1 to 86400, not \"2m\".");
  EXPECT_EQ(options_gateway_settings({{"timeout", "0"}}).failure,
            "kelvo.cfg: timeout must be a whole number from 1 to 86400, not \"0\".");
  EXPECT_EQ(options_gateway_settings({{"maxarticle", "1M"}}).failure,
            "kelvo.cfg: maxarticle must be a whole number from 1 to 1073741824, not \"1M\".");
  EXPECT_EQ(options_gateway_settings({{"maxfetch", "5OO"}}).failure,
            "kelvo.cfg: maxfetch must be a whole number from 0 to 2147483647, not \"5OO\".");
  EXPECT_EQ(options_gateway_settings({{"initialfetch", "2147483648"}}).failure,
            "kelvo.cfg: initialfetch must be a whole number from 0 to 2147483647, not \"2147483648\".");
  EXPECT_EQ(options_gateway_settings({{"window", "0"}}).failure,
            "kelvo.cfg: window must be a whole number from 1 to 1000, not \"0\".");
  EXPECT_EQ(options_gateway_settings({{"maxcrosspost", "-1"}}).failure,
            "kelvo.cfg: maxcrosspost must be a whole number from 0 to 2147483647, not \"-1\".");
  EXPECT_EQ(options_gateway_settings({{"exportage", "30d"}}).failure,
            "kelvo.cfg: exportage must be a whole number from 0 to 2147483647, not \"30d\".");
  EXPECT_EQ(options_gateway_settings({{"lockwait", "3601"}}).failure,
            "kelvo.cfg: lockwait must be a whole number from 0 to 3600, not \"3601\".");
  EXPECT_EQ(options_gateway_settings({{"lockwait", "1m"}}).failure,
            "kelvo.cfg: lockwait must be a whole number from 0 to 3600, not \"1m\".");
  EXPECT_EQ(options_gateway_settings({{"importbatch", "0"}}).failure,
            "kelvo.cfg: importbatch must be a whole number from 1 to 100, not \"0\".");
}

TEST(GatewaySettings, ImportAttributesAndExportRuleByTheirWords) {
  struct Case {
    ConfigList config;
    ImportAttributes import_attributes;
    ExportRule export_rule;
  } cases[] = {
      {{}, ImportAttributes::kSent, ExportRule::kUnsent},
      {{{"importattr", std::nullopt}, {"export", std::nullopt}}, ImportAttributes::kSent,
       ExportRule::kUnsent},
      {{{"importattr", "sent"}, {"export", "unsent"}}, ImportAttributes::kSent, ExportRule::kUnsent},
      {{{"importattr", "unsent"}, {"export", "local"}}, ImportAttributes::kUnsent, ExportRule::kLocal},
      {{{"export", "new"}, {"export", "local"}}, ImportAttributes::kSent, ExportRule::kNew},
      {{{"importattr", "Unsent"}, {"export", "NEW"}}, ImportAttributes::kUnsent, ExportRule::kNew},
  };
  for (const Case& c : cases) {
    GatewaySettings settings = accepted_settings(c.config);
    EXPECT_EQ(settings.import_attributes, c.import_attributes);
    EXPECT_EQ(settings.export_rule, c.export_rule);
  }
}

TEST(GatewaySettings, AWordNotTakenRefusesTheSettings) {
  EXPECT_EQ(options_gateway_settings({{"importattr", "yes"}}).failure,
            "kelvo.cfg: importattr must be sent or unsent, not \"yes\".");
  EXPECT_EQ(options_gateway_settings({{"export", ""}}).failure,
            "kelvo.cfg: export must be unsent, local or new, not \"\".");
}

}  // namespace
