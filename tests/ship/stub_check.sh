#!/usr/bin/env bash
# The shipped stub as a user's machine meets it: no run-time dependency but the C library and
# its loader, at most 352 KB without its symbols, and the debug information of its own code in
# the file that its debug link names, with the same build id. Usage: stub_check.sh STUB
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
[ "$size" -le $((352 * 1024)) ] || fail "$stub is $size bytes, more than 352 KB"

readelf -S "$stub" | grep -q '\.debug_info' && fail "$stub carries its debug information"
link=$(readelf -p .gnu_debuglink "$stub" | sed -n 's/^ *\[ *0\] *//p')
[ -n "$link" ] || fail "$stub has no debug link"
debug=$(dirname "$stub")/$link
[ -f "$debug" ] || fail "the debug file $debug is missing"
# Debug information of the stub's own code, not just of what was linked in.
readelf --debug-dump=info "$debug" 2>/dev/null | grep -c 'DW_AT_name.*stub/driver\.cpp' >/dev/null ||
  fail "$debug holds no debug information for the stub's own code"
id() { readelf -n "$1" 2>/dev/null | sed -n 's/.*Build ID: *//p'; }
[ -n "$(id "$stub")" ] || fail "$stub has no build id"
[ "$(id "$stub")" = "$(id "$debug")" ] || fail "$debug belongs to another build"
echo "$stub: $size bytes, needs: $needed; debug file $link"
