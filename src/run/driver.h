// The run driver: switches, start-up, and the jobs in their fixed order.
#pragma once

#include <cstdio>
#include <vector>

#include "settings/job_outcome.h"
#include "settings/run_options.h"

// The whole run; the result is the exit status of a run that reaches its end.
int run_main(int argc, char** argv);

// The exit status for what the jobs of a run gave: 0 when all were done,
// else 74 (EX_IOERR) when newsrc or newsrc.all failed, else 75 (EX_TEMPFAIL)
// when one could not finish.
int run_exit_status(const std::vector<JobOutcome>& outcomes);

void print_usage();

// -h, --help and --version: the banner, and the usage text for the first
// two; the exit status, 0. Neither kelvo.cfg nor the home is looked at.
int answer_request(const RunOptions& options);
