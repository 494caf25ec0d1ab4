#include "settings/run_options.h"

#include <climits>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "settings/ascii.h"
#include "settings/text_format.h"

namespace {

// Counts the run of `letter` (either case) at the start of `rest`.
int32_t count_repeated(const std::string& rest, char letter) {
  int32_t count = 0;
  while (static_cast<size_t>(count) < rest.size() && ascii_lower(rest[count]) == letter) ++count;
  return count;
}

void apply_switch(RunOptions& options, const std::string& arg) {
  if (arg == "--help") options.request = RunRequest::kUsage;
  if (arg == "--version" && options.request == RunRequest::kJobs)
    options.request = RunRequest::kVersion;
  size_t at = (!arg.empty() && (arg[0] == '-' || arg[0] == '/')) ? 1 : 0;
  if (at >= arg.size()) return;
  switch (ascii_lower(arg[at])) {
    case 'i': options.jobs |= kJobInbound; break;
    case 'o': options.jobs |= kJobOutbound; break;
    case 'a': options.jobs |= kJobGroupList; break;
    case 's': options.date_style = 's'; break;
    case 'n': options.dry_run = true; break;
    case 'h': options.request = RunRequest::kUsage; break;
    case 'l': options.log_level += count_repeated(arg.substr(at), 'l'); break;
    case 'v': options.verbose += count_repeated(arg.substr(at), 'v'); break;
    default: break;
  }
}

// The settings read so far, and what refuses the first one that cannot be
// used: the run does not start then, and that first message is its last.
struct SettingsReader {
  const ConfigList& config;
  std::string failure;

  void refuse(std::string message) {
    if (failure.empty()) failure = std::move(message);
  }

  // The value of a numeric setting, its default when the key has no value
  // or its value is out of range (which refuses the settings).
  uint64_t number(const char* key, uint64_t fallback, uint64_t low, uint64_t high) {
    const char* text = config_lookup(config, key);
    if (text == nullptr) return fallback;
    std::optional<uint64_t> number = options_parse_number(text, low, high);
    if (number) return *number;
    refuse(text_printf("kelvo.cfg: %s must be a whole number from %llu to %llu, not \"%s\".", key,
                       static_cast<unsigned long long>(low), static_cast<unsigned long long>(high),
                       text));
    return fallback;
  }

  // The index of the key's value among `words`, in any case; 0, the
  // default, when the key has no value or a value that is none of them
  // (which refuses the settings).
  size_t word(const char* key, std::initializer_list<const char*> words) {
    const char* value = config_lookup(config, key);
    if (value == nullptr) return 0;
    std::string named;
    size_t index = 0;
    for (const char* word : words) {
      if (ascii_equal_any_case(value, word)) return index;
      named += (index == 0 ? "" : index + 1 == words.size() ? " or " : ", ") + std::string(word);
      ++index;
    }
    refuse(text_printf("kelvo.cfg: %s must be %s, not \"%s\".", key, named.c_str(), value));
    return 0;
  }
};

}  // namespace

RunOptions options_parse_switches(const std::vector<std::string>& args) {
  RunOptions options;
  for (const auto& arg : args) apply_switch(options, arg);
  return options;
}

std::string options_program_name(const std::string& argv0) {
  size_t slash = argv0.find_last_of("/\\");
  return slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
}

SettingResult<std::string> options_home_path(const std::string& home, const std::string& name,
                                             const std::string& program_name) {
  std::string path = home + "/" + name;
  if (path.size() >= PATH_MAX) {
    return SettingResult<std::string>::refused(
        text_printf("%s: path too long (over %d characters): %s", program_name.c_str(), PATH_MAX - 1,
                    path.c_str()));
  }
  return {path, ""};
}

SettingResult<GatewaySettings> options_gateway_settings(const ConfigList& config) {
  SettingsReader read{config, ""};
  GatewaySettings settings;
  const char* from = config_lookup(config, "from");
  settings.gateway_address = from ? from : kDefaultGatewayAddress;
  const char* domain = config_lookup(config, "domain");
  settings.domain = domain ? domain : kDefaultDomain;
  const char* ftn_domain = config_lookup(config, "ftndomain");
  if (ftn_domain != nullptr && *ftn_domain != '\0') settings.ftn_domain = ftn_domain;
  settings.origin_limit = 57 - static_cast<int32_t>(settings.gateway_address.size());
  const char* to = config_lookup(config, "to");
  settings.default_recipient = to ? to : " ";
  const char* news_charset = config_lookup(config, "newscharset");
  if (news_charset != nullptr && *news_charset != '\0') settings.news_charset = news_charset;
  const char* echo_toss_log = config_lookup(config, "echotosslog");
  settings.echo_toss_log = echo_toss_log ? echo_toss_log : "";
  const char* echomail_jam = config_lookup(config, "echomailjam");
  settings.echomail_jam = echomail_jam ? echomail_jam : "";
  const char* origin = config_lookup(config, "origin");
  settings.origin = origin ? origin : "";
  // A negative limit reads as a huge unsigned one: nothing is cut then.
  if (settings.origin.size() > static_cast<uint32_t>(settings.origin_limit))
    settings.origin.resize(static_cast<size_t>(settings.origin_limit));
  settings.timeout_seconds = static_cast<int32_t>(
      read.number("timeout", kDefaultTimeoutSeconds, 1, kLongestTimeoutSeconds));
  settings.max_article_bytes =
      read.number("maxarticle", kDefaultMaxArticleBytes, 1, kLargestMaxArticleBytes);
  settings.initial_fetch = static_cast<int32_t>(read.number("initialfetch", 0, 0, INT32_MAX));
  settings.max_fetch = static_cast<int32_t>(read.number("maxfetch", 0, 0, INT32_MAX));
  settings.article_window =
      static_cast<int32_t>(read.number("window", kDefaultArticleWindow, 1, kLargestArticleWindow));
  settings.post_connections = static_cast<int32_t>(
      read.number("postconnections", kDefaultPostConnections, 1, kMostPostConnections));
  settings.max_crosspost = static_cast<int32_t>(read.number("maxcrosspost", 0, 0, INT32_MAX));
  settings.export_age_days = static_cast<int32_t>(read.number("exportage", 0, 0, INT32_MAX));
  const char* kill_file = config_lookup(config, "killfile");
  settings.kill_file = kill_file ? kill_file : "";
  settings.lock_wait_seconds = static_cast<int32_t>(
      read.number("lockwait", kDefaultLockWaitSeconds, 0, kLongestLockWaitSeconds));
  settings.import_batch = static_cast<int32_t>(
      read.number("importbatch", kLargestImportBatch, 1, kLargestImportBatch));
  settings.max_msg_size = read.number("maxmsgsize", 0, 0, kLargestMaxMsgSize);
  if (settings.max_msg_size != 0 && settings.max_msg_size < kSmallestMaxMsgSize)
    read.refuse(text_printf("kelvo.cfg: maxmsgsize must be 0 or a whole number from %llu to %llu, not \"%llu\".",
                            static_cast<unsigned long long>(kSmallestMaxMsgSize),
                            static_cast<unsigned long long>(kLargestMaxMsgSize),
                            static_cast<unsigned long long>(settings.max_msg_size)));
  settings.import_attributes = static_cast<ImportAttributes>(read.word("importattr", {"sent", "unsent"}));
  settings.export_rule = static_cast<ExportRule>(read.word("export", {"unsent", "local", "new"}));
  if (!read.failure.empty()) return SettingResult<GatewaySettings>::refused(read.failure);
  return {settings, ""};
}

std::optional<uint64_t> options_parse_number(std::string_view text, uint64_t low, uint64_t high) {
  if (text.empty()) return std::nullopt;
  uint64_t number = 0;
  for (char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    number = number * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so the number is at most `high` before the next multiplication;
    // with the limits used above, none over 2147483647, it cannot overflow however long the text
    // is.
    if (number > high) return std::nullopt;
  }
  if (number < low) return std::nullopt;
  return number;
}
