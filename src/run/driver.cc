#include "run/driver.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "inbound/inbound.h"
#include "newsrc/newsrc.h"
#include "nntp/group_list.h"
#include "outbound/outbound.h"
#include "settings/activity_log.h"
#include "settings/alloc.h"
#include "settings/config.h"
#include "settings/console.h"
#include "settings/job_settings.h"
#include "settings/report.h"
#include "settings/run_options.h"
#include "settings/run_summary.h"

namespace {

RunOptions start_up(int argc, char** argv) {
  RunOptions options =
      options_parse_switches(std::vector<std::string>(argv + (argc > 0), argv + argc));
  const char* mailgate = std::getenv("MAILGATE");
  options.home = mailgate ? mailgate : ".";
  options.program_name = options_program_name(argc > 0 ? argv[0] : "kelvo");
  options.newsrc_path = options_home_path(options.home, "newsrc", options.program_name);
  options.log_path = options_home_path(options.home, "kelvo.log", options.program_name);
  // Refuse now rather than in the middle of a job.
  options_home_path(options.home, kNewsrcTemporaryPattern, options.program_name);
  return options;
}

// Runs one job and times it; its counts go into the run's summary.
template <typename Job>
void run_job(JobKind kind, std::vector<JobTally>& summary, Job job) {
  JobTally tally;
  tally.job = kind;
  Stopwatch time;
  job(tally);
  tally.seconds = time.seconds();
  summary.push_back(tally);
}

void run_jobs(const JobSettings& settings) {
  // The jobs run in a fixed order, each when its switch was given: inbound
  // first, then outbound, then the group list.
  uint16_t jobs = settings.options.jobs;
  std::vector<JobTally> summary;
  if (jobs & kJobInbound)
    run_job(JobKind::kInbound, summary, [&](JobTally& tally) { inbound_run(settings, tally); });
  if (jobs & kJobOutbound)
    run_job(JobKind::kOutbound, summary, [&](JobTally& tally) { outbound_run(settings, tally); });
  if (jobs & kJobGroupList) {
    run_job(JobKind::kGroupList, summary, [&](JobTally& tally) {
      if (download_group_list(settings, tally)) console_line("Got newsrc.all");
      else tally.finished = false;
    });
  }
  report_enter_job("");
  summary_show_run(summary);
}

}  // namespace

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
}

int run_main(int argc, char** argv) {
  alloc_install_new_handler();
  // The run's options, settings and configuration list live here, for the
  // whole run, and reach every job as its JobSettings.
  const RunOptions options = start_up(argc, argv);
  // Progress figures are for a sysop watching; a file from cron gets lines.
  console_start(stdout, isatty(STDOUT_FILENO) == 1, options.verbose);
  console_line(std::string("Kelvo ") + kKelvoVersion);
  const ConfigList config = read_config("kelvo.cfg");
  const GatewaySettings gateway = options_gateway_settings(config);
  if (options.jobs == 0) print_usage();
  if (options.log_level != 0) log_open(options.log_path, options.program_name);
  run_jobs(JobSettings{options, gateway, config});
  if (options.log_level != 0) log_close();
  return 0;
}
