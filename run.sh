#!/usr/bin/env bash
# Builds the controller when needed and starts it in this terminal on the
# simulated bench. Arguments go to the controller ("led" or "cold").
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${VARN_BUILD_DIR:-$here/build}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target varn >/dev/null
drive_c="${VARN_DRIVE_C:-${HOME:-/tmp}/varn-drive-c}"
mkdir -p "$drive_c/VARN"
export VARN_DRIVE_C="$drive_c"
# The controller library finds its configuration through GPIBDIR; a
# newcomer gets the simulated bench.
export GPIBDIR="${GPIBDIR:-$drive_c/VARN}"
if [ ! -f "$GPIBDIR/GPIB.CFG" ] && [ -f "$here/gpib/GPIB.CFG.example" ]; then
  cp "$here/gpib/GPIB.CFG.example" "$GPIBDIR/GPIB.CFG"
fi
# The controller draws on the alternate screen: this line stays on the normal one.
echo "run.sh: to watch this run in a browser, in another terminal: cmake --build $build --target varn-monitor && $build/tools/varn-monitor/varn-monitor --log $drive_c/VARN/VARN.LOG  (then http://127.0.0.1:8437/; README: Watching a run)" >&2
exec "$build/varn" "$@"
