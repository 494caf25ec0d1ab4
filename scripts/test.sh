#!/bin/sh
# The whole test suite: installs what is missing, then builds and runs every
# test twice, plainly and under AddressSanitizer and UndefinedBehaviorSanitizer.
# Each build tree runs its own INN instance for the end-to-end tests, and
# lintian checks the Debian package that CPack makes. Last, every fuzz target
# runs briefly (KELVO_FUZZ_SECONDS each, default 10) from its seeds and the
# reproducers of earlier findings.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh --with-news-server --with-lintian --with-fuzzer

jobs="$(nproc)"
for variant in plain sanitize; do
  dir="build-test-$variant"
  flag=OFF
  [ "$variant" = sanitize ] && flag=ON
  echo "== build ($variant)"
  scripts/build.sh "$dir" -DKELVO_SANITIZE=$flag
  echo "== test ($variant)"
  UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done
echo "== fuzz"
KELVO_FUZZ_PARALLEL="${KELVO_FUZZ_PARALLEL:-4}" scripts/fuzz.sh "${KELVO_FUZZ_SECONDS:-10}"
echo "== all tests passed"
