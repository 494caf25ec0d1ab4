// The gateway settings of a fuzzed kelvo.cfg, for the targets that need
// them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "settings/ascii.h"
#include "settings/config.h"
#include "settings/run_options.h"

// The index of `value` among `words`, in any case; none for another value.
inline std::optional<size_t> fuzz_word_index(std::string_view value, std::initializer_list<std::string_view> words) {
  size_t index = 0;
  for (std::string_view word : words) {
    bool same = value.size() == word.size();
    for (size_t i = 0; same && i < word.size(); ++i) same = ascii_lower(value[i]) == word[i];
    if (same) return index;
    ++index;
  }
  return std::nullopt;
}

inline constexpr std::initializer_list<std::string_view> kImportAttributeWords = {"sent", "unsent"};
inline constexpr std::initializer_list<std::string_view> kExportRuleWords = {"unsent", "local", "new"};

// The settings, or none where the program would end with status 1 and its
// message (a timeout, maxarticle, initialfetch, maxfetch, window, lockwait,
// maxcrosspost or exportage that is not a whole number in its range, an
// importattr or export word it does not take): that ending is no finding.
inline std::optional<GatewaySettings> fuzz_gateway_settings(const ConfigList& config) {
  struct Limit {
    const char* key;
    uint64_t low, high;
  };
  for (const Limit& limit : {Limit{"timeout", 1, kLongestTimeoutSeconds},
                             Limit{"maxarticle", 1, kLargestMaxArticleBytes}, Limit{"initialfetch", 0, INT32_MAX},
                             Limit{"maxfetch", 0, INT32_MAX},
                             Limit{"window", 1, kLargestArticleWindow},
                             Limit{"lockwait", 0, kLongestLockWaitSeconds}, Limit{"maxcrosspost", 0, INT32_MAX},
                             Limit{"exportage", 0, INT32_MAX}}) {
    const char* text = config_lookup(config, limit.key);
    if (text != nullptr && !options_parse_number(text, limit.low, limit.high)) return std::nullopt;
  }
  const char* attributes = config_lookup(config, "importattr");
  if (attributes != nullptr && !fuzz_word_index(attributes, kImportAttributeWords)) return std::nullopt;
  const char* rule = config_lookup(config, "export");
  if (rule != nullptr && !fuzz_word_index(rule, kExportRuleWords)) return std::nullopt;
  return options_gateway_settings(config);
}
