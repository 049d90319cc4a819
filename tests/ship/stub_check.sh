#!/usr/bin/env bash
# The shipped stub as a user's machine meets it: no run-time dependency but the C library and
# its loader, at most 300 KB, and its debug information in the file that its debug link names,
# with the same build id. Usage: stub_check.sh STUB
set -euo pipefail
stub=${1:?usage: stub_check.sh STUB}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

needed=$(readelf -d "$stub" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
[ -n "$needed" ] || fail "no NEEDED entry read from $stub"
for lib in $needed; do
  case $lib in
    libc.so.6 | ld-linux*.so.[0-9]*) ;;
    *) fail "$stub needs $lib at run time" ;;
  esac
done

size=$(stat -c %s "$stub")
[ "$size" -le $((300 * 1024)) ] || fail "$stub is $size bytes, more than 300 KB"

readelf -S "$stub" | grep -q '\.debug_info' && fail "$stub carries its debug information"
link=$(readelf -p .gnu_debuglink "$stub" | sed -n 's/^ *\[ *0\] *//p')
[ -n "$link" ] || fail "$stub has no debug link"
debug=$(dirname "$stub")/$link
[ -f "$debug" ] || fail "the debug file $debug is missing"
readelf -S "$debug" | grep -q '\.debug_info' || fail "$debug holds no debug information"
id() { readelf -n "$1" | sed -n 's/.*Build ID: *//p'; }
[ -n "$(id "$stub")" ] || fail "$stub has no build id"
[ "$(id "$stub")" = "$(id "$debug")" ] || fail "$debug belongs to another build"
echo "$stub: $size bytes, needs: $needed; debug file $link"
