#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the demo need. As root it installs
# what is missing; otherwise it prints the one apt-get line to run and fails.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config git
  libbz2-dev bzip2 libgtest-dev libgmock-dev libinih-dev
  libx11-dev xvfb xdotool imagemagick
  clang libclang-rt-14-dev valgrind
  binutils scdoc man-db dpkg-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing packages. Run:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
