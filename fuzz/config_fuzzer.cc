// kelvo.cfg as anyone with write access to it might leave it: the entry
// parser, the gateway settings taken from the entries, each group's
// character set, and the news host text split into host and port.
#include <cstdlib>

#include "fuzz_support.h"
#include "gateway_settings_fuzz.h"
#include "nntp/news_host.h"
#include "settings/ascii.h"
#include "settings/config.h"
#include "settings/run_options.h"

namespace {

// The range shuts out blanks, control bytes and 8-bit bytes; the latter fail whether char is
// signed (below 33) or unsigned (above 126). Capitals fail because keys are stored folded.
bool is_key_byte(char c) { return c >= 33 && c <= 126 && !(c >= 'A' && c <= 'Z'); }

void check_word(std::string_view word);

void check_entry(const ConfigEntry& entry) {
  FUZZ_CHECK(!entry.key.empty(), "every entry has a key");
  char first = entry.key[0];
  FUZZ_CHECK_TEXT(first >= 'a' && first <= 'z', "a key starts with a letter", entry.key);
  for (char c : entry.key) FUZZ_CHECK_TEXT(is_key_byte(c), "a key is folded, printable and unbroken", entry.key);
  if (!entry.value) {
    FUZZ_CHECK(entry.third_field.empty(), "a line without a value has no third field");
    FUZZ_CHECK(entry.echo_tag.empty(), "a line without a value names no echo tag");
    return;
  }
  FUZZ_CHECK_TEXT(entry.value->find('\0') == std::string::npos, "a value holds no NUL", *entry.value);
  FUZZ_CHECK(entry.key.size() + entry.value->size() + entry.third_field.size() + entry.echo_tag.size() <=
                 kConfigPieceLength,
             "key, value, third field and echo tag come from one piece of the file");
  check_word(entry.third_field);
  for (char c : entry.echo_tag)
    FUZZ_CHECK_TEXT(!is_c_space(c) && c != '\0', "an echo tag is one word", entry.echo_tag);
}

// A third field is one word, and no comment.
void check_word(std::string_view word) {
  // An empty word passes both checks, which is how an entry with a value but no third field gets
  // through.
  for (char c : word) FUZZ_CHECK_TEXT(!is_c_space(c) && c != '\0', "a third field is one word", word);
  FUZZ_CHECK_TEXT(!word.starts_with(';') && !word.starts_with('#'), "a comment is no third field", word);
}

// A group's set: its line's third field, else the charset key, else LATIN-1.
void check_area_charset(const ConfigList& config, const ConfigEntry& entry) {
  std::string charset = config_area_charset(config, entry.key);
  FUZZ_CHECK_TEXT(!charset.empty(), "every area has a character set", entry.key);
  const ConfigEntry* first = nullptr;
  for (const ConfigEntry& each : config)
    if (first == nullptr && each.key == entry.key) first = &each;
  if (!first->third_field.empty())
    FUZZ_CHECK_TEXT(charset == first->third_field, "the group line's third field names its set", charset);
  std::string tag = config_echo_tag(config, entry.key);
  FUZZ_CHECK_TEXT(!tag.empty(), "every area has an echo tag", entry.key);
  if (!first->echo_tag.empty())
    FUZZ_CHECK_TEXT(tag == first->echo_tag, "the group line's tag= word names its echo tag", tag);
}

void check_news_host(std::string_view text) {
  std::optional<NewsHost> host = news_host_parse(text);
  // Refusing a text is a valid outcome for the parser; only what it accepts is examined.
  if (!host) return;
  FUZZ_CHECK_TEXT(!host->host.empty(), "a parsed news host names a host", text);
  if (host->port) FUZZ_CHECK_TEXT(*host->port >= 1, "a port is 1 to 65535", text);
  FUZZ_CHECK_TEXT(host->host.size() <= text.size(), "the host comes from the text", text);
}

// A decimal number as it reads: leading zeros say nothing.
std::string_view without_leading_zeros(std::string_view digits) {
  // "007" gives "7", and "000" keeps its last digit and gives "0". The text must not be empty, as
  // size() - 1 would then wrap round and substr would throw.
  size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? digits.substr(digits.size() - 1) : digits.substr(first);
}

// timeout and maxarticle: the value written when the key is there (the
// settings are read only when it is a whole number in range), else the
// default.
void check_number(const ConfigList& config, const char* key, uint64_t value, uint64_t fallback, uint64_t low,
                  uint64_t high) {
  // The range is checked before the key is looked up, so a default has to lie within it too.
  FUZZ_CHECK(value >= low && value <= high, "a number setting lies in its range");
  const char* text = config_lookup(config, key);
  if (text == nullptr) {
    FUZZ_CHECK(value == fallback, "a missing number setting is its default");
    return;
  }
  // Comparing as text avoids a second number parser that could share a mistake: "0030" must have
  // given 30, and a value that had wrapped round would print differently.
  FUZZ_CHECK_TEXT(std::to_string(value) == without_leading_zeros(text), "a number setting is its value", text);
}

// importattr and export: the word written, in any case, else the first.
void check_word_setting(const ConfigList& config, const char* key, size_t value,
                        std::initializer_list<std::string_view> words) {
  const char* text = config_lookup(config, key);
  // An unknown word expects words.size(), one past the last index, so settings that accepted such
  // a word as one of the listed ones fail. The enumerators must therefore keep the order of their
  // word list.
  size_t expected = text == nullptr ? 0 : fuzz_word_index(text, words).value_or(words.size());
  FUZZ_CHECK_TEXT(value == expected, "a word setting is the word written", text ? text : "");
}

void check_gateway_settings(const ConfigList& config, const GatewaySettings& settings) {
  check_word_setting(config, "importattr", static_cast<size_t>(settings.import_attributes), kImportAttributeWords);
  check_word_setting(config, "export", static_cast<size_t>(settings.export_rule), kExportRuleWords);
  check_number(config, "timeout", static_cast<uint64_t>(settings.timeout_seconds), kDefaultTimeoutSeconds, 1,
               kLongestTimeoutSeconds);
  check_number(config, "maxarticle", settings.max_article_bytes, kDefaultMaxArticleBytes, 1,
               kLargestMaxArticleBytes);
  check_number(config, "initialfetch", static_cast<uint64_t>(settings.initial_fetch), 0, 0, INT32_MAX);
  check_number(config, "maxfetch", static_cast<uint64_t>(settings.max_fetch), 0, 0, INT32_MAX);
  check_number(config, "window", static_cast<uint64_t>(settings.article_window), kDefaultArticleWindow, 1,
               kLargestArticleWindow);
  check_number(config, "lockwait", static_cast<uint64_t>(settings.lock_wait_seconds), kDefaultLockWaitSeconds, 0,
               kLongestLockWaitSeconds);
  check_number(config, "importbatch", static_cast<uint64_t>(settings.import_batch), kLargestImportBatch, 1,
               kLargestImportBatch);
  check_number(config, "postconnections", static_cast<uint64_t>(settings.post_connections),
               kDefaultPostConnections, 1, kMostPostConnections);
  FUZZ_CHECK(settings.origin_limit == 57 - static_cast<int32_t>(settings.gateway_address.size()),
             "the origin's room is what the address leaves of 57");
  if (settings.origin_limit >= 0)
    FUZZ_CHECK(settings.origin.size() <= static_cast<size_t>(settings.origin_limit),
               "the origin text is cut to the room the address leaves");
}

}  // namespace

// libFuzzer calls this once before the first input. With both variables gone, the environment of
// the machine cannot affect a result that should follow from the input alone.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  unsetenv("NEWSSERVER");
  unsetenv("NNTPSERVER");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ConfigList config = config_parse(bytes);
  FUZZ_CHECK(config.size() <= size / 2 + 1, "an entry takes at least two bytes of the file");
  for (const ConfigEntry& entry : config) {
    check_entry(entry);
    check_area_charset(config, entry);
    if (entry.value) check_news_host(*entry.value);
  }
  std::optional<GatewaySettings> settings = fuzz_gateway_settings(config);
  FUZZ_CHECK(settings.has_value() == fuzz_settings_acceptable(config),
             "the settings are refused exactly when a number or a word is not one they take");
  if (settings) check_gateway_settings(config, *settings);
  if (std::optional<NewsHostSetting> setting = news_host_setting(config)) {
    FUZZ_CHECK_TEXT(!setting->text.empty(), "a news host text is never empty", setting->text);
    check_news_host(setting->text);
    FUZZ_CHECK_TEXT(setting->host.has_value() == news_host_parse(setting->text).has_value(),
                    "the setting's host is the text's", setting->text);
  }
  return 0;
}
