// What a job runs with: the run's options, the gateway settings and the
// configuration list (the news host and the area of every group). The
// driver owns all three for the whole run; a job only reads them.
#pragma once

#include "settings/config.h"
#include "settings/run_options.h"

struct JobSettings {
  const RunOptions& options;
  const GatewaySettings& gateway;
  const ConfigList& config;
};
