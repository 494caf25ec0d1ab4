// Where the news server is: the host text of kelvo.cfg or the environment,
// split into a host and an optional port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "settings/config.h"

struct NewsHost {
  std::string host;             // name, dotted IPv4 address or IPv6 address
  std::optional<uint16_t> port; // none: the services database gives it
};

// Splits "host", "host:port", "[IPv6 address]" or "[IPv6 address]:port". An
// IPv6 address without brackets (more than one colon) carries no port.
// None when the host is empty, the brackets are unbalanced, or the port is
// not a decimal number from 1 to 65535.
std::optional<NewsHost> news_host_parse(std::string_view text);

// The news host as the run names it: the text, which the messages about the
// connection show, and the host read from it (none when the text is not a
// host, host:port or [address]:port).
struct NewsHostSetting {
  std::string text;
  std::optional<NewsHost> host;
};

// The news host text: `newsserver` of the configuration, else $NEWSSERVER,
// else $NNTPSERVER; an empty value counts as none. None when none is set.
std::optional<NewsHostSetting> news_host_setting(const ConfigList& config);
