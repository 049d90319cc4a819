#!/usr/bin/env bash
# `make package`'s two Debian packages, os2stub and os2stub-dbg, pass Debian's checker without
# an error or a warning; what it reports on purpose is overridden in the packages, with the
# reason beside it. Usage: lintian_check.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: lintian_check.sh BUILD_DIR}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$work" >/dev/null
debs=("$work"/os2stub_*.deb "$work"/os2stub-dbg_*.deb)
for deb in "${debs[@]}"; do
  [ -f "$deb" ] || fail "make package built no $(basename "$deb")"
done
if ! report=$(lintian --allow-root --fail-on error,warning --tag-display-limit 0 "${debs[@]}" 2>&1); then
  fail "lintian reports:"$'\n'"$report"
fi
echo "lintian: no error or warning in $(basename -a "${debs[@]}" | tr '\n' ' ')"
