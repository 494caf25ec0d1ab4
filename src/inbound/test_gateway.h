// The gateway settings the inbound tests run with: address 2:250/10, so an
// origin text of up to 49 characters, and the to-name "All".
#pragma once

#include "settings/run_options.h"

inline void use_test_gateway_settings() {
  gateway_settings = GatewaySettings{};
  gateway_settings.gateway_address = "2:250/10";
  gateway_settings.origin_limit = 57 - 8;
  gateway_settings.default_recipient = "All";
}
