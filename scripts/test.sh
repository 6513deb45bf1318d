#!/usr/bin/env bash
# Set up, build, and run every test: the checked build, the whole suite again
# under AddressSanitizer + LeakSanitizer + UndefinedBehaviorSanitizer, the
# concurrency test and the tests of the library's own threads under
# ThreadSanitizer, and each fuzz target for a bounded
# time. CORVANE_INTEGRATION=1 installs the outside programs (GNU Radio,
# inspectrum, Xvfb) and adds the tests against them; CORVANE_LONG_TESTS=1 adds the long tests (files beyond 2^31 samples);
# CORVANE_FUZZ_SECONDS sets the fuzzing time per target (default 60, 0 skips).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
# Each phase's start, in minutes and seconds since the script began, so that a
# slow run shows where its time went.
phase() { printf '== [%d:%02d] %s\n' $((SECONDS / 60)) $((SECONDS % 60)) "$1"; }
trap 'phase "done"' EXIT

phase "layers: includes only run downward (src/LAYERS)"
if [ -x ../shared/tools/layer-check ]; then
  ../shared/tools/layer-check
else
  echo "layer-check not found at ../shared/tools: not checked"
fi

phase "checked build"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_CHECKED=ON >/dev/null
cmake --build build-test -j "$jobs"
phase "checked build: tests"
ctest --test-dir build-test -j "$jobs" --output-on-failure --timeout 900 -LE 'long|integration'
if [ "${CORVANE_INTEGRATION:-0}" = 1 ]; then
  phase "integration tests (outside programs)"
  ctest --test-dir build-test --output-on-failure --timeout 900 -L integration
fi
if [ "${CORVANE_LONG_TESTS:-0}" = 1 ]; then
  phase "long tests"
  CORVANE_LONG_TESTS=1 ctest --test-dir build-test --output-on-failure --timeout 1800 -L long
fi

phase "address, leak and undefined-behaviour sanitizers"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
phase "sanitized build: tests"
ctest --preset asan -j "$jobs" --timeout 900

phase "thread sanitizer: every export from 8 threads, the library's own threads"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs" --timeout 900

if [ "${CORVANE_FUZZ_SECONDS:-60}" != 0 ]; then
  phase "fuzzing"
  scripts/fuzz.sh
fi
