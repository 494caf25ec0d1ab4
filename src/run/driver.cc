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
#include "settings/run_options.h"

namespace {

void start_up(int argc, char** argv) {
  run_options = options_parse_switches(std::vector<std::string>(argv + (argc > 0), argv + argc));
  const char* mailgate = std::getenv("MAILGATE");
  run_options.home = mailgate ? mailgate : ".";
  run_options.program_name = options_program_name(argc > 0 ? argv[0] : "kelvo");
  run_options.newsrc_path = options_home_path(run_options.home, "newsrc");
  run_options.log_path = options_home_path(run_options.home, "kelvo.log");
  // Refuse now rather than in the middle of a job.
  options_home_path(run_options.home, kNewsrcTemporaryPattern);
}

void run_jobs() {
  // The jobs run in a fixed order, each when its switch was given: inbound
  // first, then outbound, then the group list.
  if (run_options.jobs & kJobInbound) inbound_run();
  if (run_options.jobs & kJobOutbound) outbound_run();
  if (run_options.jobs & kJobGroupList) {
    if (download_group_list()) std::printf("Got newsrc.all\n");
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
  start_up(argc, argv);
  std::printf("Kelvo %s\n", kKelvoVersion);
  std::fflush(stdout);
  read_config("kelvo.cfg");
  gateway_settings = options_gateway_settings();
  if (run_options.jobs == 0) print_usage();
  if (run_options.log_level != 0) log_open(run_options.log_path);
  run_jobs();
  if (run_options.log_level != 0) log_close();
  return 0;
}
