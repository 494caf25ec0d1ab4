// kelvo.cfg as anyone with write access to it might leave it: the entry
// parser, the gateway settings taken from the entries, and the news host
// text split into host and port.
#include <cstdlib>

#include "fuzz_support.h"
#include "nntp/news_host.h"
#include "run/config.h"
#include "run/run_options.h"

namespace {

bool is_key_byte(char c) { return c >= 33 && c <= 126 && !(c >= 'A' && c <= 'Z'); }

void check_entry(const ConfigEntry& entry) {
  FUZZ_CHECK(!entry.key.empty(), "every entry has a key");
  char first = entry.key[0];
  FUZZ_CHECK_TEXT(first >= 'a' && first <= 'z', "a key starts with a letter", entry.key);
  for (char c : entry.key) FUZZ_CHECK_TEXT(is_key_byte(c), "a key is folded, printable and unbroken", entry.key);
  if (!entry.value) return;
  FUZZ_CHECK_TEXT(entry.value->find('\0') == std::string::npos, "a value holds no NUL", *entry.value);
  FUZZ_CHECK(entry.key.size() + entry.value->size() <= kConfigPieceLength,
             "key and value come from one piece of the file");
}

void check_news_host(std::string_view text) {
  std::optional<NewsHost> host = news_host_parse(text);
  if (!host) return;
  FUZZ_CHECK_TEXT(!host->host.empty(), "a parsed news host names a host", text);
  if (host->port) FUZZ_CHECK_TEXT(*host->port >= 1, "a port is 1 to 65535", text);
  FUZZ_CHECK_TEXT(host->host.size() <= text.size(), "the host comes from the text", text);
}

void check_gateway_settings(const GatewaySettings& settings) {
  if (settings.origin_limit >= 0)
    FUZZ_CHECK(settings.origin.size() <= static_cast<size_t>(settings.origin_limit),
               "the origin text is cut to the room the address leaves");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  unsetenv("NEWSSERVER");
  unsetenv("NNTPSERVER");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<ConfigEntry> entries = config_parse(bytes);
  FUZZ_CHECK(entries.size() <= size / 2 + 1, "an entry takes at least two bytes of the file");
  for (const ConfigEntry& entry : entries) {
    check_entry(entry);
    if (entry.value) check_news_host(*entry.value);
  }
  config_set_entries(std::move(entries));
  check_gateway_settings(options_gateway_settings());
  if (const char* host = news_host_setting()) check_news_host(host);
  config_set_entries({});
  return 0;
}
