// The gateway settings the inbound tests run with: address 2:250/10, so an
// origin text of up to 49 characters, the to-name "All", and the ARTICLE
// window the run of the tests is for.
#pragma once

#include "settings/run_options.h"
#include "support/test_support.h"

inline GatewaySettings test_gateway_settings() {
  GatewaySettings gateway;
  gateway.gateway_address = "2:250/10";
  gateway.origin_limit = 57 - 8;
  gateway.default_recipient = "All";
  gateway.article_window =
      testing_support::test_article_window().value_or(kDefaultArticleWindow);
  return gateway;
}
