// The gateway settings of a fuzzed kelvo.cfg, for the targets that need
// them.
#pragma once

#include <optional>

#include "settings/config.h"
#include "settings/run_options.h"

// The settings, or none where the program would end with status 1 and its
// message (a timeout or maxarticle that is not a whole number in its
// range): that ending is no finding.
inline std::optional<GatewaySettings> fuzz_gateway_settings(const ConfigList& config) {
  struct Limit {
    const char* key;
    uint64_t low, high;
  };
  for (const Limit& limit : {Limit{"timeout", 1, kLongestTimeoutSeconds},
                             Limit{"maxarticle", 1, kLargestMaxArticleBytes}}) {
    const char* text = config_lookup(config, limit.key);
    if (text != nullptr && !options_parse_number(text, limit.low, limit.high)) return std::nullopt;
  }
  return options_gateway_settings(config);
}
