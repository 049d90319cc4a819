#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time.
# Usage: fuzz/run.sh BUILD_DIR SECONDS_PER_TARGET
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
src=$(cd "$(dirname "$0")/.." && pwd)

# CMAKE_FLAGS from the Makefile (warnings as errors under CI) apply here too.
# shellcheck disable=SC2086
CC=clang CXX=clang++ cmake -S "$src" -B "$build" -G Ninja -DOS2STUB_FUZZ=ON ${CMAKE_FLAGS:-} \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target lists_fuzz exeprobe_fuzz buildlevel_fuzz archive_fuzz \
  arcinspect_fuzz make_seeds

corpus="$build/corpus"
# The targets' scratch files go here rather than into the shared /tmp.
export TMPDIR="$build/tmp"
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"
"$build/fuzz/make_seeds" "$corpus"

status=0
for target in lists_fuzz exeprobe_fuzz buildlevel_fuzz archive_fuzz arcinspect_fuzz; do
  mkdir -p "$corpus/$target" "$build/artifacts/$target"
  log="$build/$target.log"
  # A run that had to give up looking for leaks has not shown that there are none.
  if "$build/fuzz/$target" "$corpus/$target" -max_total_time="$seconds" -timeout=10 \
       -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target/" \
       >"$log" 2>&1 && ! grep -q 'disabled leak detection' "$log"; then
    execs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}')
    echo "fuzz $target: ${execs:-?} executions in ${seconds} s, no crash"
  else
    echo "fuzz $target: FAILED, see $log" >&2
    tail -n 40 "$log" >&2
    status=1
  fi
done
exit $status
