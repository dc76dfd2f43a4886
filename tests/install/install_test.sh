#!/usr/bin/env bash
# Installs the build into a staging directory as a user would, and runs the
# installed programs; with "package", makes the Debian package instead and
# reads its control data and contents.
#   install_test.sh BUILD_DIR VERSION [package]
set -euo pipefail
build="$1"
version="$2"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
# Every man/<program>.1.scd gives an installed <program>.1.gz (unless the
# build was configured with -DVARN_MAN=OFF: VARN_MAN=0).
man_pages=()
if [ "${VARN_MAN:-1}" != 0 ]; then
  for scd in "$source_dir"/man/*.1.scd; do
    [ -e "$scd" ] && man_pages+=("share/man/man1/$(basename "$scd" .scd).gz")
  done
  [ ${#man_pages[@]} -gt 0 ] || { echo "install_test: no man/*.1.scd" >&2; exit 1; }
fi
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
    ./usr/share/doc/varn/README.md ./usr/share/doc/varn/copyright "${man_pages[@]/#/./usr/}"; do
    grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"
  done
  # The cable fit and the rehearsal, where GSL was there to build them.
  if [ -x "$build/tools/varn-rehearse/varn-rehearse" ]; then
    for path in ./usr/bin/varn-fit ./usr/bin/varn-rehearse; do
      grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"
    done
  fi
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
  share/doc/varn/tools/varn-report/README.md share/doc/varn/copyright "${man_pages[@]}"; do
  [ -f "$stage/$path" ] || fail "nothing installed as $path"
done
# Each man page reads as a user reads it, without a warning of the formatter.
[ ${#man_pages[@]} -eq 0 ] || command -v man >/dev/null ||
  fail "no man here (Debian package man-db) to read the man pages with"
for page in "${man_pages[@]}"; do
  name="$(basename "$page" .1.gz)"
  text="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$stage/$page" 2>"$stage/man.err")" || fail "man -l $page failed"
  [ ! -s "$stage/man.err" ] || fail "man -l $page warned: $(cat "$stage/man.err")"
  grep -q "^NAME" <<<"$text" || fail "man -l $page has no NAME section"
  grep -q "^ *$name - " <<<"$text" || fail "man -l $page does not name $name"
done
# The installed programs run from where they were put, with no drive C: and
# no terminal: they must answer and touch nothing.
answer="$(cd "$stage" && HOME="$stage" VARN_DRIVE_C="$stage/nowhere" "$stage/bin/varn" --version </dev/null)" ||
  fail "installed varn --version failed"
[ "$answer" = "varn $version" ] || fail "installed varn --version said: $answer"
usage="$("$stage/bin/varn-report" --help </dev/null)" || fail "installed varn-report --help failed"
case "$usage" in usage:\ varn-report*) ;; *) fail "installed varn-report --help said: $usage" ;; esac
[ ! -e "$stage/nowhere" ] || fail "varn --version made a drive C:"
if [ -x "$build/tools/varn-rehearse/varn-rehearse" ]; then
  for tool in varn-fit varn-rehearse; do
    said="$("$stage/bin/$tool" --version </dev/null)" || fail "installed $tool --version failed"
    [ "$said" = "$tool $version" ] || fail "installed $tool --version said: $said"
  done
  # The installed rehearsal needs no source tree: its bench is built in.
  printf 'minimum_a 1\nmaximum_a 2\nstep_a 1\ninterval_s 30\nmaximum_c 80\n' >"$stage/short.plan"
  rehearsed="$("$stage/bin/varn-rehearse" "$stage/short.plan" </dev/null)" ||
    fail "installed varn-rehearse could not rehearse a plan"
  grep -q "The watchdog does not stop the run." <<<"$rehearsed" ||
    fail "installed varn-rehearse said: $rehearsed"
fi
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
