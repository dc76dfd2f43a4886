#!/usr/bin/env bash
# The set-up of ./run.sh, ./test.sh and .ci/run on a machine where packages
# of packages.txt are missing, with dpkg-query, apt-get and id played by
# stand-ins: as root the missing ones are installed with apt-get; otherwise
# the scripts stop before building and name the one apt-get line to run.
#   packages_test.sh SOURCE_DIR
set -euo pipefail
source_dir="$1"
work="$(mktemp -d /tmp/varn-packages-XXXXXX)"
trap 'rm -rf "$work"' EXIT

fail() {
  echo "packages_test: $*" >&2
  exit 1
}

listed="$(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$source_dir/packages.txt" | grep -v '^$')"
[ -n "$listed" ] || fail "packages.txt lists nothing"
# Two of them are missing here.
missing="$(sed -n '1p;$p' <<<"$listed" | tr '\n' ' ' | sed 's/ $//')"

mkdir -p "$work/bin"
cat >"$work/bin/dpkg-query" <<STANDIN
#!/bin/sh
for p in $missing; do [ "\$3" = "\$p" ] && { echo "dpkg-query: no packages found matching \$3" >&2; exit 1; }; done
printf installed
STANDIN
cat >"$work/bin/apt-get" <<STANDIN
#!/bin/sh
echo "\$*" >>"$work/apt-get.calls"
STANDIN
chmod +x "$work/bin/dpkg-query" "$work/bin/apt-get"
as_user() { printf '#!/bin/sh\necho %s\n' "$1" >"$work/bin/id" && chmod +x "$work/bin/id"; }

# Not root: each script stops before it builds, with the one line.
as_user 1000
for script in run.sh test.sh; do
  status=0
  PATH="$work/bin:$PATH" VARN_BUILD_DIR="$work/build-$script" "$source_dir/$script" \
    >"$work/out" 2>"$work/err" || status=$?
  [ "$status" = 1 ] || fail "$script as a user ended with $status: $(cat "$work/err")"
  [ ! -e "$work/build-$script" ] || fail "$script made its build directory before the packages"
  line="$(grep 'apt-get' "$work/err")" || fail "$script named no apt-get line: $(cat "$work/err")"
  [ "$line" = "  sudo apt-get install --no-install-recommends $missing" ] ||
    fail "$script said: $line"
  [ ! -e "$work/apt-get.calls" ] || fail "$script ran apt-get as a user"
done

# Root: the missing ones, and only those, are installed.
as_user 0
(
  export PATH="$work/bin:$PATH"
  # shellcheck source=/dev/null
  source "$source_dir/.ci/packages.sh"
  RequirePackages packages_test 2>"$work/err"
) || fail "as root: $(cat "$work/err")"
grep -qx "update -q" "$work/apt-get.calls" || fail "no apt-get update: $(cat "$work/apt-get.calls")"
grep -qx "install -y -q --no-install-recommends $missing" "$work/apt-get.calls" ||
  fail "apt-get was called so: $(cat "$work/apt-get.calls")"

# Nothing missing: nothing said, nothing installed.
rm -f "$work/apt-get.calls"
printf '#!/bin/sh\nprintf installed\n' >"$work/bin/dpkg-query"
as_user 1000
(
  export PATH="$work/bin:$PATH"
  # shellcheck source=/dev/null
  source "$source_dir/.ci/packages.sh"
  RequirePackages packages_test 2>"$work/err"
) || fail "with everything there: $(cat "$work/err")"
if [ -s "$work/err" ] || [ -e "$work/apt-get.calls" ]; then
  fail "with everything there it said: $(cat "$work/err")"
fi
echo "packages_test: the missing $missing are installed as root and named otherwise"
