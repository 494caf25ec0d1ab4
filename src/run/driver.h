// The run driver: switches, start-up, and the jobs in their fixed order.
#pragma once

#include <cstdio>

// The whole run; the result is the exit status of a run that reaches its end.
int run_main(int argc, char** argv);

void print_usage();
