#!/usr/bin/env bash
# Installs the build into a staging directory as a user would, and runs the
# installed programs; with "package", makes the Debian package instead and
# reads its control data and contents.
#   install_test.sh BUILD_DIR VERSION [package]
set -euo pipefail
build="$1"
version="$2"
stage="$(mktemp -d /tmp/varn-install-XXXXXX)"
trap 'rm -rf "$stage"' EXIT

fail() {
  echo "install_test: $*" >&2
  exit 1
}

if [ "${3:-}" = package ]; then
  command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null && command -v file >/dev/null || {
    echo "install_test: no dpkg-deb, dpkg-shlibdeps (Debian's dpkg-dev) or file here: skipped"
    exit 77
  }
  (cd "$build" && cpack -G DEB -B "$stage" >"$stage/cpack.log" 2>&1) || {
    cat "$stage/cpack.log" >&2
    fail "cpack -G DEB failed"
  }
  deb="$stage/varn_${version}_$(dpkg --print-architecture).deb"
  [ -f "$deb" ] || fail "no $deb"
  depends="$(dpkg-deb -f "$deb" Depends)"
  for library in libc6 libstdc++6 libgcc-s1; do
    case "$depends" in *"$library"*) ;; *) fail "Depends lacks $library: $depends" ;; esac
  done
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
  contents="$(dpkg-deb -c "$deb")"
  for path in ./usr/bin/varn ./usr/bin/varn-report ./usr/share/varn/GPIB.CFG.example \
    ./usr/share/doc/varn/README.md; do
    grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"
  done
  # The monitor, where its libraries let it be built, with its unit.
  if [ -x "$build/tools/varn-monitor/varn-monitor" ]; then
    for path in ./usr/bin/varn-monitor ./usr/lib/systemd/system/varn-monitor@.service \
      ./usr/share/varn/varn-monitor.env.example; do
      grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"
    done
    case "$depends" in *libcivetweb*) ;; *) fail "Depends lacks libcivetweb: $depends" ;; esac
    dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/systemd/system/varn-monitor@.service |
      grep -q '^ExecStart=/usr/bin/varn-monitor ' || fail "the packaged unit does not start /usr/bin/varn-monitor"
  fi
  echo "install_test: $(basename "$deb"): Depends: $depends"
  exit 0
fi

cmake --install "$build" --prefix "$stage" >"$stage/install.log" || fail "cmake --install failed"
for path in bin/varn bin/varn-report share/varn/GPIB.CFG.example \
  share/varn/GPIB.CFG.prologix.example share/doc/varn/README.md \
  share/doc/varn/tools/varn-report/README.md; do
  [ -f "$stage/$path" ] || fail "nothing installed as $path"
done
# The installed programs run from where they were put, with no drive C: and
# no terminal: they must answer and touch nothing.
answer="$(cd "$stage" && HOME="$stage" VARN_DRIVE_C="$stage/nowhere" "$stage/bin/varn" --version </dev/null)" ||
  fail "installed varn --version failed"
[ "$answer" = "varn $version" ] || fail "installed varn --version said: $answer"
usage="$("$stage/bin/varn-report" --help </dev/null)" || fail "installed varn-report --help failed"
case "$usage" in usage:\ varn-report*) ;; *) fail "installed varn-report --help said: $usage" ;; esac
[ ! -e "$stage/nowhere" ] || fail "varn --version made a drive C:"
if [ -x "$build/tools/varn-monitor/varn-monitor" ]; then
  unit="$stage/lib/systemd/system/varn-monitor@.service"
  for path in bin/varn-monitor lib/systemd/system/varn-monitor@.service share/varn/varn-monitor.env.example \
    share/varn/prometheus/varn.rules.yml share/varn/grafana/varn-lab.json; do
    [ -f "$stage/$path" ] || fail "nothing installed as $path"
  done
  monitor="$("$stage/bin/varn-monitor" --version </dev/null)" || fail "installed varn-monitor --version failed"
  [ "$monitor" = "varn-monitor $version" ] || fail "installed varn-monitor --version said: $monitor"
  grep -q "^ExecStart=$stage/bin/varn-monitor --log \${VARN_MONITOR_LOG} " "$unit" ||
    fail "the unit does not start the installed varn-monitor: $(grep ExecStart "$unit")"
  grep -q '^EnvironmentFile=/etc/varn-monitor/%i.env$' "$unit" || fail "the unit reads no environment file per bench"
  if command -v systemd-analyze >/dev/null; then
    cp "$unit" "$stage/varn-monitor@bench-1.service"
    verified="$(systemd-analyze verify --man=no "$stage/varn-monitor@bench-1.service" 2>&1)" ||
      fail "systemd-analyze verify: $verified"
    [ -z "$verified" ] || fail "systemd-analyze verify: $verified"
  fi
fi
echo "install_test: installed and answered: $answer"
