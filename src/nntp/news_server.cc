#include "nntp/news_server.h"

#include <cstdio>
#include <string_view>

#include "settings/ascii.h"

namespace {

// The value as the message shows it: a quoted value that lacks its closing
// quote runs to the end of its line, line break included, and a control
// character would break the message's one line.
std::string shown_value(std::string_view value) {
  std::string shown;
  for (unsigned char c : value) {
    if (c >= 0x20 && c != 0x7F) {
      shown.push_back(static_cast<char>(c));
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    }
  }
  return shown;
}

std::string value_problem(const char* key, const char* value, const char* takes) {
  return std::string("kelvo.cfg: ") + key + " is \"" + shown_value(value) + "\"; it takes " + takes +
         ".\n";
}

// The value of `key`, empty when the key is missing or has none.
std::string value_of(const ConfigList& config, const char* key) {
  const char* value = config_lookup(config, key);
  return value ? value : "";
}

std::string read_tls_mode(const ConfigList& config, TlsMode& mode) {
  const char* value = config_lookup(config, "tls");
  if (value == nullptr || ascii_equal_any_case(value, "no")) return "";
  if (ascii_equal_any_case(value, "yes")) {
    mode = TlsMode::kImplicit;
    return "";
  }
  if (ascii_equal_any_case(value, "starttls")) {
    mode = TlsMode::kStartTls;
    return "";
  }
  return value_problem("tls", value, "no, yes or starttls");
}

std::string read_plain_login(const ConfigList& config, bool& plain_login) {
  const char* value = config_lookup(config, "authplain");
  if (value == nullptr || ascii_equal_any_case(value, "no")) return "";
  if (ascii_equal_any_case(value, "yes")) {
    plain_login = true;
    return "";
  }
  return value_problem("authplain", value, "yes or no");
}

std::string read_fingerprint(const ConfigList& config, std::optional<Sha256Fingerprint>& fingerprint) {
  const char* value = config_lookup(config, "tlsfingerprint");
  if (value == nullptr) return "";
  fingerprint = fingerprint_parse(value);
  if (fingerprint) return "";
  return value_problem("tlsfingerprint", value,
                       "a SHA-256 fingerprint as openssl x509 -fingerprint -sha256 prints it");
}

std::string read_security(const ConfigList& config, ServerSecurity& security) {
  // The three readers have all run before the loop starts; their order decides which problem is
  // reported when several keys are wrong, tls first.
  for (const std::string& problem :
       {read_tls_mode(config, security.tls), read_plain_login(config, security.plain_login),
        read_fingerprint(config, security.fingerprint)})
    if (!problem.empty()) return problem;
  security.ca_file = value_of(config, "tlscafile");
  security.authfile = value_of(config, "authfile");
  // Has to follow the reads above, since it compares the TLS mode with the CA file and the
  // fingerprint they stored.
  if (security.tls == TlsMode::kNone && (!security.ca_file.empty() || security.fingerprint))
    return "kelvo.cfg: tlscafile and tlsfingerprint are for TLS, and tls is no; set tls yes or "
           "starttls.\n";
  return "";
}

}  // namespace

NewsServerSetting news_server_setting(const ConfigList& config, int32_t timeout_seconds) {
  NewsServerSetting setting;
  setting.host = news_host_setting(config);
  setting.timeout_seconds = timeout_seconds;
  setting.problem = read_security(config, setting.security);
  return setting;
}
