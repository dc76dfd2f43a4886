#!/usr/bin/env bash
# Runs every fuzz target for SECONDS (default 60) from its corpus and says
# how many inputs each ran and how fast.
#
#   fuzz/run.sh [SECONDS]
#
# Builds the targets with clang in build-fuzz/ (VARN_FUZZ_BUILD_DIR names
# another directory) when needed. Each target works on a corpus of its own
# in the build directory, started from fuzz/corpus/NAME; what it finds
# stays there for the next run. Ends with the first target that fails.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
case "$seconds" in
  '' | *[!0-9]* | 0) echo "fuzz/run.sh: SECONDS wants a whole number above 0, not \"$seconds\"" >&2; exit 2 ;;
esac
build="${VARN_FUZZ_BUILD_DIR:-$here/build-fuzz}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DVARN_FUZZ=ON \
    -DVARN_TESTS=OFF -DVARN_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cd "$here"
for target in fuzz/*_fuzzer.cpp tools/*/fuzz/*_fuzzer.cpp; do
  name=$(basename "$target" .cpp)
  binary=$(find "$build" -name "$name" -type f -perm -u+x | head -n 1)
  if [ -z "$binary" ]; then
    echo "fuzz/run.sh: $name was not built" >&2
    exit 1
  fi
  corpus="$build/corpus/${name%_fuzzer}"
  mkdir -p "$corpus"
  cp fuzz/corpus/"${name%_fuzzer}"/* "$corpus"/ 2>/dev/null || true
  status=0
  "$binary" -max_total_time="$seconds" -print_final_stats=1 "$corpus" >"$build/$name.log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$name.log")
  echo "$name: ${runs:-?} inputs in $seconds s ($(( ${runs:-0} / seconds )) a second)"
  if [ "$status" -ne 0 ]; then
    grep -E 'ERROR|SUMMARY' "$build/$name.log" >&2 || true
    echo "fuzz/run.sh: $name failed (exit $status), see $build/$name.log" >&2
    exit "$status"
  fi
done
