#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz"), replays the kept regression
# inputs, then runs every target at once for CORVANE_FUZZ_SECONDS seconds
# (default 30) from its committed seed corpus. Prints each target's number
# of executions; a crash fails the script, its input left in
# build-fuzz/runs/artifacts/ (add it to tests/fuzz/regressions/<target>/
# once fixed).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${CORVANE_FUZZ_SECONDS:-30}
jobs=$(nproc)
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j $((jobs + 2))

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
# One thread per call: the coverage counters every thread updates make the
# library's threaded paths about a hundred times slower here. Those paths
# run under ThreadSanitizer instead.
export CORVANE_THREADS=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
runs=build-fuzz/runs
rm -rf "$runs"
mkdir -p "$runs/artifacts"
targets=(iq_reader generators merge)

show_failure() {
  grep -E -A40 'ERROR|fuzz check failed|runtime error|Timeout|out-of-memory' "$1" | head -60
}

for t in "${targets[@]}"; do
  kept=(tests/fuzz/regressions/$t/*)
  [ -e "${kept[0]}" ] || continue
  if ! "build-fuzz/tests/fuzz/fuzz_$t" "${kept[@]}" >"$runs/$t-regressions.log" 2>&1; then
    echo "fuzz_$t: a kept regression input fails again"
    show_failure "$runs/$t-regressions.log"
    exit 1
  fi
  echo "fuzz_$t: ${#kept[@]} regression inputs pass"
done

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$runs/corpus-$t"
  "build-fuzz/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=60 -print_final_stats=1 \
    -artifact_prefix="$runs/artifacts/$t-" "$runs/corpus-$t" "tests/fuzz/corpus/$t" >"$runs/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$runs/$t.log" | awk '{print $2}')
    echo "fuzz_$t: $execs executions in $seconds s, no finding"
  else
    echo "fuzz_$t: FAILED (log: $runs/$t.log)"
    show_failure "$runs/$t.log"
    status=1
  fi
done
exit $status
