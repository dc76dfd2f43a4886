#!/usr/bin/env bash
# Builds the controller and its tools when needed and starts it in this
# terminal on the simulated bench. Arguments go to the controller ("led" or "cold").
# VARN_BUILD_DIR chooses the build directory (default: build/). A build
# directory that exists is used as it is, whatever generator made it; a new
# one is made with Ninja.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${VARN_BUILD_DIR:-$here/build}"
log="$build/run-build.log"
# The Debian packages of packages.txt: installed as root, else named.
# shellcheck source=.ci/packages.sh
source "$here/.ci/packages.sh"
RequirePackages run.sh
if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "run.sh: first start: making the build directory $build and building the controller" \
    "and its tools (a minute or so) ..." >&2
  mkdir -p "$build"
  if ! cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
  fi
else
  echo "run.sh: bringing the controller in $build up to date ..." >&2
fi
# The controller, the report tool, the man pages, and the live monitor
# where its libraries are there (README: Watching a run).
targets=(varn varn-report man)
if cmake --build "$build" --target help 2>/dev/null | grep -E '^(\.\.\. )?varn-monitor(:|$)' >/dev/null; then
  targets+=(varn-monitor)
fi
if ! cmake --build "$build" --target "${targets[@]}" >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "run.sh: the build failed; all of it is in $log" >&2
  exit 1
fi
drive_c="${VARN_DRIVE_C:-${HOME:-/tmp}/varn-drive-c}"
mkdir -p "$drive_c/VARN"
export VARN_DRIVE_C="$drive_c"
# The controller library finds its configuration through GPIBDIR; a
# newcomer gets the simulated bench.
export GPIBDIR="${GPIBDIR:-$drive_c/VARN}"
if [ ! -f "$GPIBDIR/GPIB.CFG" ] && [ -f "$here/gpib/GPIB.CFG.example" ]; then
  cp "$here/gpib/GPIB.CFG.example" "$GPIBDIR/GPIB.CFG"
  echo "run.sh: installed the simulated bench's configuration as $GPIBDIR/GPIB.CFG" >&2
fi
# The controller draws on the alternate screen: this line stays on the normal one.
[ ! -x "$build/tools/varn-monitor/varn-monitor" ] ||
  echo "run.sh: to watch this run in a browser, in another terminal: $build/tools/varn-monitor/varn-monitor --log $drive_c/VARN/VARN.LOG  (then http://127.0.0.1:8437/; README: Watching a run)" >&2
exec "$build/varn" "$@"
