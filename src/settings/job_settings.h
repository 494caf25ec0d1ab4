// What a job runs with: the run's options, the gateway settings, the
// configuration list (the news host and the area of every group) and the
// kill file's rules. The driver owns them for the whole run; a job only
// reads them.
#pragma once

#include "settings/config.h"
#include "settings/run_options.h"

struct KillFile;  // filters/kill_file.h, which the jobs that use it include

struct JobSettings {
  const RunOptions& options;
  const GatewaySettings& gateway;
  const ConfigList& config;
  const KillFile* kill_file = nullptr;  // none: no kill file
};
