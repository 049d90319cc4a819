#!/usr/bin/env bash
# The shipped stub and its debug file pass stub_check.sh whatever the build type: builds only
# the stub, in Release, RelWithDebInfo and Debug, each in a directory of its own below WORK.
# Usage: build_types_check.sh SOURCE_DIR WORK_DIR CMAKE_ARGS...
set -uo pipefail
src=${1:?usage: build_types_check.sh SOURCE_DIR WORK_DIR CMAKE_ARGS...}
work=${2:?usage: build_types_check.sh SOURCE_DIR WORK_DIR CMAKE_ARGS...}
shift 2
here=$(cd "$(dirname "$0")" && pwd)
status=0
for type in Release RelWithDebInfo Debug; do
  dir=$work/$type
  log=$dir.log
  mkdir -p "$work"
  if ! { cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=$type "$@" &&
    cmake --build "$dir" --target os2stub -j 4; } >"$log" 2>&1; then
    echo "FAIL: $type: the stub did not build:" >&2
    tail -n 20 "$log" >&2
    status=1
    continue
  fi
  echo -n "$type: "
  bash "$here/stub_check.sh" "$dir/stub/os2stub" || status=1
done
exit $status
