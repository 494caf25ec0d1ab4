#include "settings/run_options.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "settings/ascii.h"

namespace {

// Counts the run of `letter` (either case) at the start of `rest`.
int32_t count_repeated(const std::string& rest, char letter) {
  int32_t count = 0;
  while (static_cast<size_t>(count) < rest.size() && ascii_lower(rest[count]) == letter) ++count;
  return count;
}

void apply_switch(RunOptions& options, const std::string& arg) {
  size_t at = (!arg.empty() && (arg[0] == '-' || arg[0] == '/')) ? 1 : 0;
  if (at >= arg.size()) return;
  switch (ascii_lower(arg[at])) {
    case 'i': options.jobs |= kJobInbound; break;
    case 'o': options.jobs |= kJobOutbound; break;
    case 'a': options.jobs |= kJobGroupList; break;
    case 's': options.date_style = 's'; break;
    case 'l': options.log_level += count_repeated(arg.substr(at), 'l'); break;
    case 'v': options.verbose += count_repeated(arg.substr(at), 'v'); break;
    default: break;
  }
}

// The count key's value, or the end of the program with status 1.
int32_t count_or_exit(const ConfigList& config, const char* key) {
  std::optional<int32_t> count = options_count(config, key, 0);
  if (count) return *count;
  std::fprintf(stderr, "kelvo.cfg: %s must be a number from 0 to %d, not \"%s\"\n", key, INT32_MAX,
               config_lookup(config, key));
  std::exit(1);
}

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

std::string options_home_path(const std::string& home, const std::string& name,
                              const std::string& program_name) {
  std::string path = home + "/" + name;
  if (path.size() >= PATH_MAX) {
    std::fprintf(stderr, "%s: path too long (over %d characters): %s\n",
                 program_name.c_str(), PATH_MAX - 1, path.c_str());
    std::exit(1);
  }
  return path;
}

GatewaySettings options_gateway_settings(const ConfigList& config) {
  GatewaySettings settings;
  const char* from = config_lookup(config, "from");
  settings.gateway_address = from ? from : kDefaultGatewayAddress;
  const char* domain = config_lookup(config, "domain");
  settings.domain = domain ? domain : kDefaultDomain;
  settings.origin_limit = 57 - static_cast<int32_t>(settings.gateway_address.size());
  const char* to = config_lookup(config, "to");
  settings.default_recipient = to ? to : " ";
  const char* origin = config_lookup(config, "origin");
  settings.origin = origin ? origin : "";
  // A negative limit reads as a huge unsigned one: nothing is cut then.
  if (settings.origin.size() > static_cast<uint32_t>(settings.origin_limit))
    settings.origin.resize(static_cast<size_t>(settings.origin_limit));
  settings.initial_fetch = count_or_exit(config, "initialfetch");
  settings.max_fetch = count_or_exit(config, "maxfetch");
  return settings;
}

std::optional<int32_t> options_count(const ConfigList& config, std::string_view key, int32_t absent) {
  const char* value = config_lookup(config, key);
  if (value == nullptr) return absent;
  if (*value == '\0') return std::nullopt;
  int64_t count = 0;
  for (const char* digit = value; *digit != '\0'; ++digit) {
    if (!is_ascii_digit(*digit)) return std::nullopt;
    count = count * 10 + (*digit - '0');
    if (count > INT32_MAX) return std::nullopt;
  }
  return static_cast<int32_t>(count);
}
