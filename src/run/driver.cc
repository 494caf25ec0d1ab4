#include "run/driver.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "filters/kill_file.h"
#include "inbound/inbound.h"
#include "newsrc/newsrc.h"
#include "grouplist/group_list.h"
#include "outbound/outbound.h"
#include "run/run_lock.h"
#include "settings/activity_log.h"
#include "settings/alloc.h"
#include "settings/config.h"
#include "settings/console.h"
#include "settings/exit_status.h"
#include "settings/job_settings.h"
#include "settings/report.h"
#include "settings/run_options.h"
#include "settings/run_summary.h"

namespace {

RunOptions read_switches(int argc, char** argv) {
  RunOptions options =
      options_parse_switches(std::vector<std::string>(argv + (argc > 0), argv + argc));
  options.program_name = options_program_name(argc > 0 ? argv[0] : "kelvo");
  return options;
}

SettingResult<RunOptions> start_up(RunOptions options) {
  const char* mailgate = std::getenv("MAILGATE");
  options.home = mailgate ? mailgate : ".";
  std::string failure;
  auto home_path = [&options, &failure](const char* name) {
    SettingResult<std::string> path = options_home_path(options.home, name, options.program_name);
    if (failure.empty()) failure = path.failure;
    return path.value.value_or("");
  };
  options.newsrc_path = home_path("newsrc");
  options.log_path = home_path("kelvo.log");
  // Refuse now rather than in the middle of a job; no name Kelvo makes in
  // home is longer.
  home_path(kNewsrcTemporaryName);
  if (!failure.empty()) return SettingResult<RunOptions>::refused(failure);
  // A dry run writes nothing, the log included.
  if (options.dry_run) options.log_level = 0;
  return {options, ""};
}

// A run that cannot start: the reason, and the status of a bad setting.
int refuse_to_start(const std::string& failure) {
  report_error(failure);
  return kExitBadSetting;
}

// The outcomes of the run's jobs, and what each did for the summary.
struct RunRecord {
  std::vector<JobOutcome> outcomes;
  std::vector<JobTally> summary;
};

// Runs one job and times it.
template <typename Job>
void run_job(JobKind kind, RunRecord& record, Job job) {
  JobTally tally;
  tally.job = kind;
  Stopwatch time;
  JobOutcome outcome = job(tally);
  tally.seconds = time.seconds();
  tally.finished = outcome == JobOutcome::kDone;
  record.outcomes.push_back(outcome);
  record.summary.push_back(tally);
}

bool stops_the_run(const RunRecord& record) {
  return !record.outcomes.empty() && record.outcomes.back() == JobOutcome::kBadSetting;
}

// The jobs run in a fixed order, each when its switch was given: inbound
// first, then outbound, then the group list. A job that could not finish
// does not keep the later ones from running: each opens its own connection,
// and the outbound job and the group list need nothing the inbound job
// writes. The run ends with its summary line; a job without a setting it
// needs ends it at once, without one, as a bad setting ends it before any
// job.
std::vector<JobOutcome> run_jobs(const JobSettings& settings) {
  RunRecord record;
  uint16_t jobs = settings.options.jobs;
  if (jobs & kJobInbound)
    run_job(JobKind::kInbound, record, [&](JobTally& tally) { return inbound_run(settings, tally); });
  if (jobs & kJobOutbound && !stops_the_run(record))
    run_job(JobKind::kOutbound, record, [&](JobTally& tally) { return outbound_run(settings, tally); });
  // What the group list does is write newsrc.all: a dry run has nothing to
  // show of it.
  if (jobs & kJobGroupList && settings.options.dry_run)
    console_line("Dry run: -a is passed over; it would only write newsrc.all.");
  else if (jobs & kJobGroupList && !stops_the_run(record)) {
    run_job(JobKind::kGroupList, record, [&](JobTally& tally) {
      JobOutcome outcome = download_group_list(settings, tally);
      if (outcome == JobOutcome::kDone) console_line("Got newsrc.all");
      return outcome;
    });
  }
  if (stops_the_run(record)) return record.outcomes;
  report_enter_job("");
  summary_show_run(record.summary);
  return record.outcomes;
}

// The rules of the killfile key, read once for the whole run; a run
// without the key has none.
SettingResult<KillFile> read_kill_file(const RunOptions& options, const GatewaySettings& gateway) {
  if (gateway.kill_file.empty()) return {KillFile{}, ""};
  if (gateway.kill_file.front() == '/') return kill_file_read(gateway.kill_file);
  SettingResult<std::string> path = options_home_path(options.home, gateway.kill_file, options.program_name);
  if (!path.value) return SettingResult<KillFile>::refused(path.failure);
  return kill_file_read(*path.value);
}

void announce_wait_for_lock() {
  console_line("Another Kelvo run is working in this home directory; waiting for it...");
}

// 0 with the lock held, else the exit status of a run that must not go on.
int take_run_lock(const RunOptions& options, RunLock& lock) {
  SettingResult<std::string> home_path = options_home_path(options.home, kRunLockName, options.program_name);
  if (!home_path.value) return refuse_to_start(home_path.failure);
  const std::string& path = *home_path.value;
  switch (run_lock_take(path, kRunLockWait, announce_wait_for_lock, lock)) {
    case LockResult::kTaken:
      return 0;
    case LockResult::kBusy:
      report_error(options.program_name + ": another Kelvo run still holds " + path +
                   "; this run ends without doing anything, and the next one does the work.");
      return kExitUnfinished;
    case LockResult::kFailed:
      break;
  }
  report_error(options.program_name + ": can't lock " + path + ": " + std::strerror(errno));
  return kExitFileError;
}

}  // namespace

int answer_request(const RunOptions& options) {
  console_start(stdout, false, 0);
  console_line(std::string("Kelvo ") + kKelvoVersion);
  if (options.request == RunRequest::kUsage) print_usage();
  return kExitDone;
}

void print_usage() {
  console_line("");
  console_line(std::string("Kelvo ") + kKelvoVersion + " - Usenet/FidoNet gateway");
  console_line("");
  console_line("usage: kelvo [opts]");
  console_line("where:       -i             process inbound");
  console_line("             -o             process outbound");
  console_line("             -l             turn on logging to kelvo.log");
  console_line("             -v             verbose dialog");
  console_line("             -a             get all available grps in newsrc.all");
  console_line("             -s             use short date for stubborn servers");
  console_line("             -n             dry run: show what would be done, change nothing");
  console_line("             -h, --help     show this text");
  console_line("             --version      show the version");
}

int run_exit_status(const std::vector<JobOutcome>& outcomes) {
  JobOutcome worst = JobOutcome::kDone;
  for (JobOutcome outcome : outcomes) worst = worse_outcome(worst, outcome);
  switch (worst) {
    case JobOutcome::kDone: return kExitDone;
    case JobOutcome::kUnfinished: return kExitUnfinished;
    case JobOutcome::kFileError: return kExitFileError;
    case JobOutcome::kServerRefused: return kExitServerRefused;
    case JobOutcome::kMessageBaseError: return kExitMessageBaseError;
    case JobOutcome::kBadSetting: return kExitBadSetting;
  }
  return kExitDone;
}

int run_main(int argc, char** argv) {
  alloc_install_new_handler();
  RunOptions switches = read_switches(argc, argv);
  // Answered before anything is set up, so that they work on any machine.
  if (switches.request != RunRequest::kJobs) return answer_request(switches);
  // The run's options, settings and configuration list live here, for the
  // whole run, and reach every job as its JobSettings.
  SettingResult<RunOptions> started = start_up(std::move(switches));
  if (!started.value) return refuse_to_start(started.failure);
  const RunOptions options = std::move(*started.value);
  // Progress figures are for a sysop watching; a file from cron gets lines.
  console_start(stdout, isatty(STDOUT_FILENO) == 1, options.verbose);
  console_line(std::string("Kelvo ") + kKelvoVersion);
  SettingResult<ConfigList> read = read_config("kelvo.cfg");
  if (!read.value) return refuse_to_start(read.failure);
  const ConfigList config = std::move(*read.value);
  SettingResult<GatewaySettings> settings = options_gateway_settings(config);
  if (!settings.value) return refuse_to_start(settings.failure);
  const GatewaySettings gateway = std::move(*settings.value);
  const SettingResult<KillFile> rules = read_kill_file(options, gateway);
  if (!rules.value) return refuse_to_start(rules.failure);
  if (options.jobs == 0) print_usage();
  // Open before the lock is taken, so that a run that cannot have it says
  // so in the log too.
  if (options.log_level != 0) log_open(options.log_path, options.program_name);
  RunLock lock;
  // A dry run takes no lock: it writes nothing that another run reads.
  if (options.jobs != 0 && !options.dry_run) {
    if (int refused = take_run_lock(options, lock)) {
      log_close();
      return refused;
    }
  }
  if (options.dry_run && options.jobs != 0)
    console_line("Dry run: nothing is written or posted.");
  std::vector<JobOutcome> outcomes =
      run_jobs(JobSettings{options, gateway, config, &*rules.value});
  if (options.log_level != 0) log_close();
  run_lock_release(lock);
  return run_exit_status(outcomes);
}
