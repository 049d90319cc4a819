#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the demo and `make package` need. As
# root it installs what is missing, with apt's and dpkg's progress in LOG and one line here
# saying what and where; otherwise it prints the one apt-get line to run and fails.
# On an amd64 machine, root also gets the i386 packages of the 32-bit phase of `make test`
# (multiarch: the architecture is added first); without root they are left to that phase, which
# is skipped without them. `--missing-i386` only prints those that are missing, one line.
# Usage: bash tools/deps.sh [LOG | --missing-i386]   (default LOG build/deps.log)
set -euo pipefail
log=${1:-build/deps.log}

packages=(
  cmake ninja-build g++ make pkg-config git
  libbz2-dev bzip2 libgtest-dev libgmock-dev libinih-dev nettle-dev libacl1-dev
  # setfacl for the tests of the trust rule's ACLs.
  acl
  libx11-dev xvfb xdotool imagemagick
  clang libclang-rt-14-dev valgrind
  binutils scdoc man-db dpkg-dev
  # CPack's Debian generator reads the installed programs' types with file(1).
  file lintian
  # make bench measures the stub's digest check against openssl's, the tools on every core
  # against lbzip2, and arcbuild against tar piped into pbzip2 (the same bzip2 library), with
  # each side's processor time from time(1).
  openssl lbzip2 pbzip2 time
  # A test counts arcbuild's looks at each source file.
  strace
  # The sources that localedef makes a test's ISO-8859-1 locale from.
  locales
)

# The 32-bit build: the compiler's i386 half and the i386 libraries that the tree links.
packages_i386=(
  g++-multilib libbz2-dev:i386 libinih-dev:i386 libx11-dev:i386 libgtest-dev:i386
  libgmock-dev:i386 nettle-dev:i386 libacl1-dev:i386
)

# Installed for the architecture asked for (NAME:ARCH), else for the machine's own or for all:
# with only the i386 half of a library there, its amd64 half still counts as missing.
installed() {
  local arch=${1#*:}
  [ "$arch" = "$1" ] && arch=$(dpkg --print-architecture)
  dpkg-query -W -f='${Status} ${Architecture}\n' "$1" 2>/dev/null |
    grep -qE "^install ok installed ($arch|all)\$"
}

missing_i386=()
if [ "$(dpkg --print-architecture 2>/dev/null)" = amd64 ]; then
  for p in "${packages_i386[@]}"; do
    installed "$p" || missing_i386+=("$p")
  done
else
  missing_i386=("${packages_i386[@]}")
fi
if [ "$log" = --missing-i386 ]; then
  echo "${missing_i386[*]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
# Without root the i386 packages are only the 32-bit phase's business.
with_i386=false
if [ "$(id -u)" -eq 0 ] && [ "$(dpkg --print-architecture)" = amd64 ] && [ ${#missing_i386[@]} -gt 0 ]; then
  with_i386=true
  missing+=("${missing_i386[@]}")
fi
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
if $with_i386 && ! dpkg --print-foreign-architectures | grep -qx i386; then
  quietly dpkg --add-architecture i386
fi
quietly apt-get update
quietly apt-get install -y --no-install-recommends "${missing[@]}"
