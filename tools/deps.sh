#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the demo and `make package` need. As
# root it installs what is missing, with apt's and dpkg's progress in LOG and one line here
# saying what and where; otherwise it prints the one apt-get line to run and fails.
# Usage: bash tools/deps.sh [LOG]   (default build/deps.log)
set -euo pipefail
log=${1:-build/deps.log}

packages=(
  cmake ninja-build g++ make pkg-config git
  libbz2-dev bzip2 libgtest-dev libgmock-dev libinih-dev nettle-dev
  libx11-dev xvfb xdotool imagemagick
  clang libclang-rt-14-dev valgrind
  binutils scdoc man-db dpkg-dev
  # CPack's Debian generator reads the installed programs' types with file(1).
  file lintian
  # make bench measures the stub's digest check against openssl's.
  openssl
)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Run:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

mkdir -p "$(dirname "$log")"
: >"$log"
# Runs one apt or dpkg command with its output in the log; on failure shows the log's end.
quietly() {
  echo "+ $*" >>"$log"
  if ! "$@" >>"$log" 2>&1 </dev/null; then
    echo "deps: '$*' failed; the last lines of $log:" >&2
    tail -n 25 "$log" >&2
    exit 1
  fi
}

echo "deps: installing with apt-get: ${missing[*]} (progress in $log)"
export DEBIAN_FRONTEND=noninteractive
quietly apt-get update
quietly apt-get install -y --no-install-recommends "${missing[@]}"
