#!/usr/bin/env bash
# Set up, build, and run every test: the few tests a sanitizer cannot run in a
# plain checked build, the whole suite once in a checked build under
# AddressSanitizer + LeakSanitizer + UndefinedBehaviorSanitizer, the concurrency test
# and the tests of the library's own threads under ThreadSanitizer, and each
# fuzz target for a bounded time. CORVANE_INTEGRATION=1 installs the outside
# programs (GNU Radio, inspectrum, Xvfb) and adds the tests against them;
# CORVANE_LONG_TESTS=1 adds the long tests (files beyond 2^31 samples) and
# fuzzes longer; both run in the plain build. CORVANE_FUZZ_SECONDS sets the
# fuzzing time per target (default 30, 120 with the long tests; 0 skips).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
# Builds and test runs keep one more job than cores busy (ninja's default
# keeps two): links wait on the disk, and several tests wait on the programs
# they start, on signals or on a cluster.
build_jobs=$((jobs + 2))
test_jobs=$((jobs + 1))
# Each phase's start, in minutes and seconds since the script began, and the
# processor time its programs used so far (user + system, over every core),
# so that a slow run shows where its time went and whether the cores were busy.
times_file=$(mktemp)
phase() {
  local cpu
  times >"$times_file"  # in this shell, not a subshell: the programs it ran
  cpu=$(tail -1 "$times_file" | sed -E 's/([0-9]+)m([0-9.]+)s/\1 \2/g' | awk '{printf "%d", ($1 + $3) * 60 + $2 + $4}')
  printf '== [%d:%02d, cpu %d:%02d] %s\n' $((SECONDS / 60)) $((SECONDS % 60)) $((cpu / 60)) $((cpu % 60)) "$1"
}
trap 'phase "done"; rm -f "$times_file"' EXIT

phase "layers: includes only run downward (src/LAYERS)"
if [ -x ../shared/tools/layer-check ]; then
  ../shared/tools/layer-check
else
  echo "layer-check not found at ../shared/tools: not checked"
fi

# Tests that leave themselves out under a sanitizer (tests/support/sanitizers.h:
# an address-space limit starves its allocator) run in a plain checked build,
# in the executables that hold them; the opt-in tests too, on a full plain
# build. First, so that the command's tests that load the library into their
# own interpreter (tests/cli/test_delay_models.py), which has no sanitizer
# runtime, find the plain one there.
plain=()
for f in $(grep -l CORVANE_TEST_SANITIZED tests/unit/*.cpp); do plain+=("$(basename "$f" .cpp)"); done
everything=0
if [ "${CORVANE_INTEGRATION:-0}" = 1 ] || [ "${CORVANE_LONG_TESTS:-0}" = 1 ]; then everything=1; fi
phase "plain checked build: ${plain[*]}$([ $everything = 1 ] && echo ' and everything else')"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_CHECKED=ON >/dev/null
if [ $everything = 1 ]; then
  cmake --build build-test -j "$build_jobs"
else
  cmake --build build-test -j "$build_jobs" --target corvane "${plain[@]}"
fi
# One process per test, as ctest runs them: a memory limit set in a process
# that earlier tests left with a grown heap would not bind.
for t in "${plain[@]}"; do
  for name in $("build-test/tests/$t" --gtest_list_tests | awk '/^[^ ]/ {s = $1} /^  / {print s $1}'); do
    "build-test/tests/$t" --gtest_filter="$name" --gtest_brief=1
  done
done
if [ "${CORVANE_INTEGRATION:-0}" = 1 ]; then
  phase "integration tests (outside programs)"
  ctest --test-dir build-test --output-on-failure --timeout 900 -L integration
fi
if [ "${CORVANE_LONG_TESTS:-0}" = 1 ]; then
  phase "long tests"
  CORVANE_LONG_TESTS=1 ctest --test-dir build-test --output-on-failure --timeout 1800 -L long
fi

phase "checked build under address, leak and undefined-behaviour sanitizers"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$build_jobs"
phase "sanitized build: every test"
ctest --preset asan -j "$test_jobs" --timeout 900

phase "thread sanitizer: every export from 8 threads, the library's own threads"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$build_jobs"
ctest --preset tsan -j "$test_jobs" --timeout 900

default_fuzz=30
if [ "${CORVANE_LONG_TESTS:-0}" = 1 ]; then default_fuzz=120; fi
export CORVANE_FUZZ_SECONDS=${CORVANE_FUZZ_SECONDS:-$default_fuzz}
if [ "$CORVANE_FUZZ_SECONDS" != 0 ]; then
  phase "fuzzing"
  scripts/fuzz.sh
fi
