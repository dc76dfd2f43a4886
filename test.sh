#!/usr/bin/env bash
# Builds everything and runs every test.
#
#   ./test.sh [-j N] [CMake options such as -DVARN_SANITIZE=address,undefined]
#
# -j N (or $CMAKE_BUILD_PARALLEL_LEVEL) sets how many jobs build and how
# many tests run at once; by default as many as there are processors.
# VARN_BUILD_DIR chooses the build directory (default: build/). A build
# directory that exists is used as it is, whatever generator made it; a new
# one is made with Ninja. CMake options given are applied to it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${VARN_BUILD_DIR:-$here/build}"
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-}"
cmake_options=()
while [ $# -gt 0 ]; do
  case "$1" in
    -j | --jobs)
      [ $# -ge 2 ] || { echo "test.sh: $1 needs a number" >&2; exit 2; }
      jobs="$2"
      shift 2
      ;;
    -j*) jobs="${1#-j}"; shift ;;
    --jobs=*) jobs="${1#--jobs=}"; shift ;;
    -h | --help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) cmake_options+=("$1"); shift ;;
  esac
done
[ -n "$jobs" ] || jobs="$(nproc)"
case "$jobs" in
  '' | *[!0-9]* | 0) echo "test.sh: -j wants a whole number above 0, not \"$jobs\"" >&2; exit 2 ;;
esac
# The Debian packages of packages.txt: installed as root, else named.
# shellcheck source=.ci/packages.sh
source "$here/.ci/packages.sh"
RequirePackages test.sh
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_options[@]}" >/dev/null
elif [ ${#cmake_options[@]} -gt 0 ]; then
  cmake -S "$here" -B "$build" "${cmake_options[@]}" >/dev/null
fi
echo "test.sh: building with $jobs jobs and running $jobs tests at once in $build" \
  "(-j N or CMAKE_BUILD_PARALLEL_LEVEL to change)" >&2
cmake --build "$build" --parallel "$jobs"
cd "$build"
ctest --output-on-failure --parallel "$jobs"
