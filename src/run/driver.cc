#include "run/driver.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "inbound/inbound.h"
#include "newsrc/newsrc.h"
#include "nntp/group_list.h"
#include "outbound/outbound.h"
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
  // Refuse now rather than in the middle of a job.
  options_home_path(options.home, kNewsrcTemporaryPattern, options.program_name);
  return options;
}

void run_jobs(const JobSettings& settings) {
  // The jobs run in a fixed order, each when its switch was given: inbound
  // first, then outbound, then the group list.
  uint16_t jobs = settings.options.jobs;
  if (jobs & kJobInbound) inbound_run(settings);
  if (jobs & kJobOutbound) outbound_run(settings);
  if (jobs & kJobGroupList) {
    if (download_group_list(settings)) std::printf("Got newsrc.all\n");
  }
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
  if (options.log_level != 0) log_open(options.log_path, options.program_name);
  run_jobs(JobSettings{options, gateway, config});
  if (options.log_level != 0) log_close();
  return 0;
}
