#!/bin/sh
# Builds the fuzz targets of fuzz/ (clang, libFuzzer, ASan and UBSan) into
# build-fuzz and runs each for the given number of seconds (default 60),
# starting from its seeds (fuzz/corpus/<target>) and its reproducers of
# earlier findings (fuzz/regressions/<target>). What the fuzzer learns is
# kept in build-fuzz/corpus/<target> for the next run; a finding is written
# to build-fuzz/findings/<target>/ and ends that target's run.
#
#   scripts/fuzz.sh [seconds-per-target] [target...]
#
# Prints the executions and findings of each target; the exit status is 1
# when any target found something. KELVO_FUZZ_STRICT=1 adds the checks of
# promises the code does not keep yet; KELVO_FUZZ_PARALLEL=n runs n targets
# at a time (default 1).
set -eu
cd "$(dirname "$0")/.."
root="$(pwd)"

seconds="${1:-60}"
[ $# -gt 0 ] && shift
parallel="${KELVO_FUZZ_PARALLEL:-1}"
dir="$root/build-fuzz"

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz.sh: clang++ is missing (scripts/install-deps.sh --with-fuzzer installs it)" >&2
  exit 1
fi

targets="$*"
if [ -z "$targets" ]; then
  targets="$(for source in fuzz/*_fuzzer.cc; do basename "$source" _fuzzer.cc; done)"
fi
for target in $targets; do
  [ -f "fuzz/${target}_fuzzer.cc" ] || { echo "fuzz.sh: no target $target" >&2; exit 2; }
done

CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELVO_FUZZ=ON -DKELVO_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target $(for t in $targets; do printf '%s_fuzzer ' "$t"; done) >/dev/null

# Runs one target; its summary line goes to $dir/findings/<target>.summary.
run_target() {
  target="$1"
  corpus="$dir/corpus/$target"
  findings="$dir/findings/$target"
  log="$dir/findings/$target.log"
  mkdir -p "$corpus" "$findings"
  set -- "$corpus" "$root/fuzz/corpus/$target"
  [ -d "$root/fuzz/regressions/$target" ] && set -- "$@" "$root/fuzz/regressions/$target"
  before="$(ls "$findings" | wc -l)"
  status=0
  "$dir/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$findings/" "$@" >"$log" 2>&1 ||
    status=$?
  executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  [ -n "$executions" ] || executions="$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log" | tail -n 1)"
  found=$(($(ls "$findings" | wc -l) - before))
  [ "$status" != 0 ] && [ "$found" = 0 ] && found=1
  line="$(printf '%-18s %12s executions  %d finding(s)' "$target" "${executions:-?}" "$found")"
  if [ "$found" != 0 ]; then
    line="$line: $(grep -m 1 -E 'INVARIANT BROKEN|ERROR: (AddressSanitizer|libFuzzer|UndefinedBehaviorSanitizer)|runtime error' "$log" || echo "see $log")"
    line="$line (input in $findings/, log $log)"
  fi
  echo "$line" >"$dir/findings/$target.summary"
  echo "$line"
}

mkdir -p "$dir/findings"
echo "== fuzzing $seconds s per target$( [ -n "${KELVO_FUZZ_STRICT:-}" ] && echo ', strict')"
running=0
for target in $targets; do
  run_target "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait
    running=0
  fi
done
wait

failed=0
for target in $targets; do
  grep -q ' 0 finding(s)$' "$dir/findings/$target.summary" || failed=1
done
[ "$failed" = 0 ] && echo "== no findings" || echo "== findings: see above"
exit "$failed"
