// The news server's settings in kelvo.cfg (newsserver, tls, tlscafile,
// tlsfingerprint, authfile, authplain) as a sysop may write them: each
// usable setting taken as it says, each unusable one refused with a
// message before anything is sent, and never TLS keys without TLS.
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "nntp/news_server.h"
#include "settings/ascii.h"
#include "settings/config.h"
#include "settings/run_options.h"

namespace {

// The value in any case is `word`.
bool is_word(const char* value, std::string_view word) {
  // Only the value is lowered, so the word must be given in lower case: "YES" matches "yes", while
  // "yes " fails on its length. The value must not be null.
  std::string_view text = value;
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (ascii_lower(text[i]) != word[i]) return false;
  return true;
}

// Makes a missing key and an empty value look alike; where the difference counts, config_lookup is
// asked directly.
std::string value_of(const ConfigList& config, const char* key) {
  const char* value = config_lookup(config, key);
  return value ? value : "";
}

// What the settings ought to mean, worked out apart from news_server_setting so that the two
// readings can be compared.
struct Expected {
  std::optional<TlsMode> tls;  // none: the tls value is unusable
  std::optional<bool> plain_login;
  bool fingerprint_usable = true;
};

Expected read_keys(const ConfigList& config) {
  Expected expected;
  const char* tls = config_lookup(config, "tls");
  // A missing key counts as "no". A value that is none of the three words, such as "on", leaves
  // the optional empty, which marks the setting as unusable.
  if (tls == nullptr || is_word(tls, "no"))
    expected.tls = TlsMode::kNone;
  else if (is_word(tls, "yes"))
    expected.tls = TlsMode::kImplicit;
  else if (is_word(tls, "starttls"))
    expected.tls = TlsMode::kStartTls;
  const char* plain = config_lookup(config, "authplain");
  if (plain == nullptr || is_word(plain, "no"))
    expected.plain_login = false;
  else if (is_word(plain, "yes"))
    expected.plain_login = true;
  const char* fingerprint = config_lookup(config, "tlsfingerprint");
  // A missing fingerprint is usable; one that is present must parse, even if it is empty.
  expected.fingerprint_usable = fingerprint == nullptr || fingerprint_parse(fingerprint).has_value();
  return expected;
}

// Call it only when the settings were judged usable: tls and plain_login are dereferenced here
// without a test.
void check_usable(const ConfigList& config, const NewsServerSetting& setting, const Expected& expected) {
  const ServerSecurity& security = setting.security;
  FUZZ_CHECK(security.tls == *expected.tls, "tls is taken as it says");
  FUZZ_CHECK(security.plain_login == *expected.plain_login, "authplain is taken as it says");
  FUZZ_CHECK(security.ca_file == value_of(config, "tlscafile"), "tlscafile is taken as it is");
  FUZZ_CHECK(security.authfile == value_of(config, "authfile"), "authfile is taken as it is");
  const char* fingerprint = config_lookup(config, "tlsfingerprint");
  FUZZ_CHECK(security.fingerprint == (fingerprint ? fingerprint_parse(fingerprint) : std::nullopt),
             "tlsfingerprint is taken as it says");
  // Whoever names certificates meant the connection to be encrypted.
  if (security.tls == TlsMode::kNone)
    FUZZ_CHECK(security.ca_file.empty() && !security.fingerprint, "no certificate settings without TLS");
}

}  // namespace

// Takes both variables out of the environment before the first input, so that a result depends on
// the input and not on the shell that started the fuzzer.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  unsetenv("NEWSSERVER");
  unsetenv("NNTPSERVER");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ConfigList config = config_parse(std::string_view(reinterpret_cast<const char*>(data), size));
  // Derives a time-out from 1 to kLongestTimeoutSeconds from the input's size, so the same input
  // gives the same one again: size 0 gives 1, size 9 gives 10.
  int32_t timeout = static_cast<int32_t>(1 + size % kLongestTimeoutSeconds);
  NewsServerSetting setting = news_server_setting(config, timeout);
  FUZZ_CHECK(setting.timeout_seconds == timeout, "the time-out is the gateway settings'");

  std::optional<NewsHostSetting> host = news_host_setting(config);
  FUZZ_CHECK(setting.host.has_value() == host.has_value(), "the news host is the configuration's");
  if (host) {
    FUZZ_CHECK_TEXT(setting.host->text == host->text && setting.host->host.has_value() == host->host.has_value(),
                    "the news host is the configuration's", setting.host->text);
  }

  Expected expected = read_keys(config);
  // An empty tlscafile does not count as naming certificates, but a tlsfingerprint key counts by
  // being there. With an unusable tls value the comparison is false, and the missing tls value
  // alone makes the settings unusable.
  bool certificates_without_tls = expected.tls == TlsMode::kNone &&
                                  (!value_of(config, "tlscafile").empty() ||
                                   config_lookup(config, "tlsfingerprint") != nullptr);
  // The two optionals are tested for holding a value, not for the value itself: "authplain no"
  // holds false and is still usable.
  bool usable = expected.tls && expected.plain_login && expected.fingerprint_usable && !certificates_without_tls;
  FUZZ_CHECK_TEXT(setting.problem.empty() == usable, "exactly the unusable settings are refused", setting.problem);
  if (usable) {
    check_usable(config, setting, expected);
    return 0;
  }
  FUZZ_CHECK_TEXT(setting.problem.starts_with("kelvo.cfg: ") && setting.problem.ends_with(".\n"),
                  "a refusal is a message about kelvo.cfg", setting.problem);
  // The first LF must be the last character, so a value quoted in the message cannot break it into
  // two lines.
  FUZZ_CHECK_TEXT(setting.problem.find('\n') == setting.problem.size() - 1, "a refusal is one line",
                  setting.problem);
  return 0;
}
