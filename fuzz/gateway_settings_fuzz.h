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
    if (ascii_equal_any_case(value, word)) return index;
    ++index;
  }
  return std::nullopt;
}

inline constexpr std::initializer_list<std::string_view> kImportAttributeWords = {"sent", "unsent"};
inline constexpr std::initializer_list<std::string_view> kExportRuleWords = {"unsent", "local", "new"};

// Whether the run may start with these settings: false for a timeout,
// maxarticle, initialfetch, maxfetch, window, lockwait, importbatch,
// maxcrosspost, exportage, postconnections or maxmsgsize that is not a
// whole number in its range, or an
// importattr or export word it does not take.
inline bool fuzz_settings_acceptable(const ConfigList& config) {
  struct Limit {
    const char* key;
    uint64_t low, high;
  };
  for (const Limit& limit : {Limit{"timeout", 1, kLongestTimeoutSeconds},
                             Limit{"maxarticle", 1, kLargestMaxArticleBytes}, Limit{"initialfetch", 0, INT32_MAX},
                             Limit{"maxfetch", 0, INT32_MAX},
                             Limit{"window", 1, kLargestArticleWindow},
                             Limit{"lockwait", 0, kLongestLockWaitSeconds},
                             Limit{"importbatch", 1, kLargestImportBatch}, Limit{"maxcrosspost", 0, INT32_MAX},
                             Limit{"exportage", 0, INT32_MAX},
                             Limit{"postconnections", 1, kMostPostConnections}}) {
    const char* text = config_lookup(config, limit.key);
    if (text != nullptr && !options_parse_number(text, limit.low, limit.high)) return false;
  }
  // maxmsgsize: 0 (never split), or a size a part can be.
  if (const char* text = config_lookup(config, "maxmsgsize")) {
    std::optional<uint64_t> size = options_parse_number(text, 0, kLargestMaxMsgSize);
    if (!size || (*size != 0 && *size < kSmallestMaxMsgSize)) return false;
  }
  const char* attributes = config_lookup(config, "importattr");
  if (attributes != nullptr && !fuzz_word_index(attributes, kImportAttributeWords)) return false;
  const char* rule = config_lookup(config, "export");
  return rule == nullptr || fuzz_word_index(rule, kExportRuleWords);
}

// The settings, or none where the run would not start (with its message):
// that refusal is no finding.
inline std::optional<GatewaySettings> fuzz_gateway_settings(const ConfigList& config) {
  return options_gateway_settings(config).value;
}
