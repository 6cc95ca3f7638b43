#!/usr/bin/env bash
# Runs every fuzz target built in BUILD_DIR for SECONDS each (and at most RUNS
# executions, if given) under AddressSanitizer and UndefinedBehaviorSanitizer.
# Fails on the first crash, leak, time-out, memory blow-up or difference.
# Usage: scripts/run-fuzz.sh BUILD_DIR SECONDS [RUNS]
# (FUZZ_TARGETS="engine" runs only the targets named.)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:?build folder}
seconds=${2:?seconds per target}
runs=${3:-}
read -r -a targets <<<"${FUZZ_TARGETS:-engine conversion web}"

export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1:halt_on_error=1"

summary=()
for target in "${targets[@]}"; do
  program="$build_dir/bin/fuzz_$target"
  corpus="$build_dir/corpus/$target"   # grows with what the fuzzer finds; the seeds stay as they are
  findings="$build_dir/findings/$target"
  log="$build_dir/fuzz_$target.log"
  mkdir -p "$corpus" "$findings"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048
           -detect_leaks=1 -print_final_stats=1 -dict=fuzz/zererod.dict
           -artifact_prefix="$findings/")
  [[ -n "$runs" ]] && options+=(-runs="$runs")
  echo "fuzz: $program ${options[*]} $corpus fuzz/corpus/$target"
  status=0
  "$program" "${options[@]}" "$corpus" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  done_line=$(grep -E '^Done [0-9]+ runs in [0-9]+ second' "$log" | tail -n 1 || true)
  if [[ $status -ne 0 ]] || grep -q '^FINDING:\|ERROR: \(Address\|Leak\|libFuzzer\)Sanitizer\|runtime error:' "$log"; then
    tail -n 60 "$log" >&2
    echo "fuzz: $target FAILED (exit $status); log $log, inputs in $findings" >&2
    exit 1
  fi
  levels_line=$(grep -m 1 '^levels run:' "$log" || true)
  summary+=("fuzz_$target: ${done_line:-no run count in $log}, no finding (${levels_line:-no level line in $log})")
done
printf 'fuzz: %s\n' "${summary[@]}"
