#!/usr/bin/env bash
# Builds the controller and its benchmarks when needed and runs them all:
# the platform's own costs and the whole program (the built binary on a
# pseudo-terminal with the simulated bench, and a ten-hour measurement in
# virtual time). Arguments go to varn_bench, e.g.
#   bench/run.sh --benchmark_filter=TenHour
# VARN_BUILD_DIR chooses the build directory (default: build, as run.sh);
# VARN_BENCH_RUN_SECONDS, VARN_BENCH_KEY_PRESSES, VARN_BENCH_COLD_STARTS and
# VARN_BENCH_IDLE_SECONDS lengthen the runs; VARN_BENCH_VERBOSE=1 lists every key press.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${VARN_BUILD_DIR:-$here/build}"
# A build directory that exists is used as it is, whatever generator made it.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
targets="varn varn-monitor varn-report varn_bench"
# The guard's benchmarks reach the bus through the tests' fake driver library.
if grep -q '^VARN_TESTS:BOOL=ON' "$build/CMakeCache.txt"; then targets="$targets fake_gpib"; fi
cmake --build "$build" --target $targets >/dev/null
exec "$build/varn_bench" "$@"
