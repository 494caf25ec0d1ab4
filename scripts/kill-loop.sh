#!/bin/sh
# The long SIGKILL loop of the inbound job: kelvo -i is killed at random
# moments while it imports three groups (a Squish base, a *.MSG directory
# and a JAM area) from a private INN instance, then runs once more in peace;
# every article must end up stored exactly once and every area must read
# whole. CI runs the same test with 10 kills.
#
#   scripts/kill-loop.sh [KILLS [ARTICLES [BUILD_DIR]]]
#
# KILLS kills that land in a running import (default 100), ARTICLES articles
# in each group (default 10000), BUILD_DIR a built tree (default build, as
# scripts/build.sh makes it). Needs root for the INN instance.
set -eu
cd "$(dirname "$0")/.."
kills="${1:-100}"
articles="${2:-10000}"
build="${3:-build}"
tests="$build/src/inbound/inbound_fault_inn_tests"
[ -x "$tests" ] || { echo "kill-loop.sh: no $tests; build first (scripts/build.sh)" >&2; exit 1; }
inn_dir="/tmp/kelvo-kill-loop-$$"
trap 'scripts/inn-test-server.sh stop "$inn_dir" > /dev/null; rm -rf "$inn_dir"' EXIT
scripts/inn-test-server.sh start "$inn_dir" > /dev/null
KELVO_INN_DIR="$inn_dir" KELVO_KILLS="$kills" KELVO_KILL_ARTICLES="$articles" \
  "$tests" --gtest_filter='InboundFaultTest.KilledAtRandomMomentsEveryArticleEndsUpStoredOnce'
