#!/usr/bin/env bash
# `cmake --install` gives a package author the programs, the demo installer, a compressed
# manual page for each of them, the README, the copyright and changelog, and the stub's debug
# file under its build id.
# Usage: install_check.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: install_check.sh BUILD_DIR}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/os2stub bin/arcbuild bin/arcinspect bin/exeinfo bin/mkexe \
  libexec/os2stub/demo_installer share/doc/os2stub/README.md share/doc/os2stub/copyright \
  share/doc/os2stub/changelog.Debian.gz; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
for prog in "$prefix"/bin/* "$prefix"/libexec/os2stub/*; do
  [ -x "$prog" ] || fail "$prog is not executable"
  page=$prefix/share/man/man1/$(basename "$prog").1.gz
  [ -f "$page" ] || fail "$(basename "$prog") has no manual page"
  gzip -t "$page" || fail "$page is not a whole gzip file"
done

id=$(readelf -n "$prefix/bin/os2stub" | sed -n 's/.*Build ID: *//p')
[ -n "$id" ] || fail "the installed stub has no build id"
debug=$prefix/lib/debug/.build-id/${id:0:2}/${id:2}.debug
[ -f "$debug" ] || fail "no debug file at $debug"
readelf -S "$debug" | grep -q '\.debug_info' || fail "$debug holds no debug information"
echo "installed: $(cd "$prefix" && find . -type f | sort | tr '\n' ' ')"
