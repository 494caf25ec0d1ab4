#include "run/driver.h"

#include <sysexits.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "inbound/inbound.h"
#include "newsrc/newsrc.h"
#include "nntp/group_list.h"
#include "outbound/outbound.h"
#include "run/run_lock.h"
#include "settings/activity_log.h"
#include "settings/alloc.h"
#include "settings/config.h"
#include "settings/job_settings.h"
#include "settings/run_options.h"

namespace {

RunOptions start_up(int argc, char** argv) {
  RunOptions options =
      options_parse_switches(std::vector<std::string>(argv + (argc > 0), argv + argc));
  const char* mailgate = std::getenv("MAILGATE");
  options.home = mailgate ? mailgate : ".";
  options.program_name = options_program_name(argc > 0 ? argv[0] : "kelvo");
  options.newsrc_path = options_home_path(options.home, "newsrc", options.program_name);
  options.log_path = options_home_path(options.home, "kelvo.log", options.program_name);
  // Refuse now rather than in the middle of a job; no name Kelvo makes in
  // home is longer.
  options_home_path(options.home, kNewsrcTemporaryName, options.program_name);
  return options;
}

// The jobs run in a fixed order, each when its switch was given: inbound
// first, then outbound, then the group list. A job that could not finish
// does not keep the later ones from running: each opens its own connection,
// and the outbound job and the group list need nothing the inbound job
// writes.
std::vector<JobOutcome> run_jobs(const JobSettings& settings) {
  std::vector<JobOutcome> outcomes;
  uint16_t jobs = settings.options.jobs;
  if (jobs & kJobInbound) outcomes.push_back(inbound_run(settings));
  if (jobs & kJobOutbound) outcomes.push_back(outbound_run(settings));
  if (jobs & kJobGroupList) {
    outcomes.push_back(download_group_list(settings));
    if (outcomes.back() == JobOutcome::kDone) std::printf("Got newsrc.all\n");
  }
  return outcomes;
}

void announce_wait_for_lock() {
  std::printf("Another Kelvo run is working in this home directory; waiting for it...\n");
  std::fflush(stdout);
}

// 0 with the lock held, else the exit status of a run that must not go on.
int take_run_lock(const RunOptions& options, RunLock& lock) {
  std::string path = options_home_path(options.home, kRunLockName, options.program_name);
  switch (run_lock_take(path, kRunLockWait, announce_wait_for_lock, lock)) {
    case RunLockResult::kTaken:
      return 0;
    case RunLockResult::kBusy:
      std::fprintf(stderr,
                   "%s: another Kelvo run still holds %s; this run ends without doing anything, "
                   "and the next one does the work.\n",
                   options.program_name.c_str(), path.c_str());
      return EX_TEMPFAIL;
    case RunLockResult::kFailed:
      break;
  }
  std::fprintf(stderr, "%s: can't lock %s: %s\n", options.program_name.c_str(), path.c_str(),
               std::strerror(errno));
  return EX_IOERR;
}

}  // namespace

void print_usage() {
  std::printf("\nKelvo %s - Usenet/FidoNet gateway\n\n", kKelvoVersion);
  std::printf("usage: kelvo [opts]\n");
  std::printf("where:       -i             process inbound\n");
  std::printf("             -o             process outbound\n");
  std::printf("             -l             turn on logging to kelvo.log\n");
  std::printf("             -v             verbose dialog\n");
  std::printf("             -a             get all available grps in newsrc.all\n");
  std::printf("             -s             use short date for stubborn servers\n");
}

int run_exit_status(const std::vector<JobOutcome>& outcomes) {
  auto has = [&outcomes](JobOutcome outcome) {
    return std::find(outcomes.begin(), outcomes.end(), outcome) != outcomes.end();
  };
  if (has(JobOutcome::kFileError)) return EX_IOERR;
  if (has(JobOutcome::kUnfinished)) return EX_TEMPFAIL;
  return 0;
}

int run_main(int argc, char** argv) {
  alloc_install_new_handler();
  // The run's options, settings and configuration list live here, for the
  // whole run, and reach every job as its JobSettings.
  const RunOptions options = start_up(argc, argv);
  std::printf("Kelvo %s\n", kKelvoVersion);
  std::fflush(stdout);
  const ConfigList config = read_config("kelvo.cfg");
  const GatewaySettings gateway = options_gateway_settings(config);
  if (options.jobs == 0) print_usage();
  RunLock lock;
  if (options.jobs != 0) {
    if (int refused = take_run_lock(options, lock)) return refused;
  }
  if (options.log_level != 0) log_open(options.log_path, options.program_name);
  std::vector<JobOutcome> outcomes = run_jobs(JobSettings{options, gateway, config});
  if (options.log_level != 0) log_close();
  run_lock_release(lock);
  return run_exit_status(outcomes);
}
