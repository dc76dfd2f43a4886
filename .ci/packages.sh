# shellcheck shell=bash
# The packages of packages.txt: sourced by ./run.sh, ./test.sh and .ci/run.
#   RequirePackages NAME     (NAME: who asks, for the messages)
# Run as root, it installs what is missing with apt-get. Otherwise, when
# something is missing, it prints the one apt-get line that installs it and
# ends the script with status 1, before anything is built.

# The package names of packages.txt, one a line.
ListedPackages() {
  sed -e 's/#.*//' -e 's/[[:space:]]//g' "$(dirname "${BASH_SOURCE[0]}")/../packages.txt" | grep -v '^$'
}

# The listed packages that are not installed, one a line.
MissingPackages() {
  local package status
  while read -r package; do
    status="$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)"
    [ "$status" = installed ] || echo "$package"
  done < <(ListedPackages)
}

RequirePackages() {
  local who="$1" missing
  # Not a Debian machine: the packages cannot be looked up here.
  command -v dpkg-query >/dev/null || return 0
  missing="$(MissingPackages | tr '\n' ' ' | sed 's/ $//')"
  [ -n "$missing" ] || return 0
  if [ "$(id -u)" = 0 ]; then
    echo "$who: installing the missing Debian packages: $missing" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q >&2
    # shellcheck disable=SC2086
    apt-get install -y -q --no-install-recommends $missing >&2
    return 0
  fi
  echo "$who: Debian packages that building and testing need are missing; install them with:" >&2
  echo "  sudo apt-get install --no-install-recommends $missing" >&2
  exit 1
}
