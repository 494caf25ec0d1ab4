/*
 * Turns the configuration into what a connection needs: host, TLS mode, login settings and
 * time-out. read_security calls one reader for each checked key; a reader changes its setting when
 * the value is usable and returns an empty string, or else returns a whole message line. The first
 * such line becomes the problem of the result, and nothing is printed here.
 */
#include "nntp/news_server.h"

#include <string_view>

#include "settings/ascii.h"

namespace {

// Lowers the case of value alone, so word must be given in lower case: "StartTLS" matches
// "starttls".
bool same_word(std::string_view value, std::string_view word) {
  if (value.size() != word.size()) return false;
  for (size_t i = 0; i < value.size(); ++i)
    if (ascii_lower(value[i]) != word[i]) return false;
  return true;
}

std::string value_problem(const char* key, const char* value, const char* takes) {
  return std::string("kelvo.cfg: ") + key + " is \"" + value + "\"; it takes " + takes + ".\n";
}

// The value of `key`, empty when the key is missing or has none.
std::string value_of(const ConfigList& config, const char* key) {
  const char* value = config_lookup(config, key);
  return value ? value : "";
}

std::string read_tls_mode(const ConfigList& config, TlsMode& mode) {
  const char* value = config_lookup(config, "tls");
  // A missing key or one without a value leaves mode as the caller set it, which is kNone from
  // ServerSecurity.
  if (value == nullptr || same_word(value, "no")) return "";
  if (same_word(value, "yes")) {
    mode = TlsMode::kImplicit;
    return "";
  }
  if (same_word(value, "starttls")) {
    mode = TlsMode::kStartTls;
    return "";
  }
  return value_problem("tls", value, "no, yes or starttls");
}

std::string read_plain_login(const ConfigList& config, bool& plain_login) {
  const char* value = config_lookup(config, "authplain");
  if (value == nullptr || same_word(value, "no")) return "";
  if (same_word(value, "yes")) {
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
