// The gateway settings the inbound tests run with: address 2:250/10, so an
// origin text of up to 49 characters, and the to-name "All".
#pragma once

#include "settings/run_options.h"

inline GatewaySettings test_gateway_settings() {
  GatewaySettings gateway;
  gateway.gateway_address = "2:250/10";
  gateway.origin_limit = 57 - 8;
  gateway.default_recipient = "All";
  return gateway;
}
