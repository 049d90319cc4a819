#!/usr/bin/env bash
# `make test`: the normal suite, bounded fuzz runs, the whole suite again under
# AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer, the thread tests under
# ThreadSanitizer, then the normal suite built as a 32-bit i386 program. Every phase runs,
# each under a heading, and the end repeats one summary line per phase, naming the tests that
# failed and where their output is, so that a reader sees what passed without scrolling. Exits 1
# when any phase failed.
# Usage: bash tools/test_phases.sh BUILD_DIR JOBS FUZZ_SECONDS   (CMAKE_FLAGS from the Makefile)
#
# A phase is: startPhase "TITLE"; its commands piped through `tee "$logs/NAME.log"`; then
# endPhase LABEL "${PIPESTATUS[0]}" LOG DETAIL [LISTER]. LISTER (ctestFailures by default)
# prints the failures found in LOG, one a line as "NAME<TAB>WHERE".
set -uo pipefail
build=${1:?usage: test_phases.sh BUILD_DIR JOBS FUZZ_SECONDS}
jobs=${2:-$(nproc)}
seconds=${3:-30}
here=$(cd "$(dirname "$0")/.." && pwd)
logs=$build/phase-logs
mkdir -p "$logs"
summary=()
status=0
phase=0
phases=$(grep -c '^startPhase ' "${BASH_SOURCE[0]}")
phaseStart=$SECONDS

# A heading with the phase's number; the count is that of the phases in this file.
startPhase() {
  phase=$((phase + 1))
  phaseStart=$SECONDS
  printf '\n==================== Phase %d of %d: %s ====================\n\n' "$phase" "$phases" "$*"
}

# ctest's own count line, plus the tests it skipped.
ctestCounts() {
  local counts skipped
  counts=$(grep -E '^[0-9]+% tests passed' "$1" | tail -n 1)
  skipped=$(grep -c '\*\*\*Skipped\|\*\*\*Not Run' "$1")
  echo "${counts:-no ctest result}${skipped:+, $skipped skipped}" | sed 's/, 0 skipped$//'
}

# The tests that ctest lists as failed, with the line of LOG where each one's output begins.
# ctest lists skipped tests there too; they are not failures. A parameterised test's name loses
# the "# GetParam() = ..." that ctest shows beside it.
ctestFailures() {
  local log=$1 name reason line
  sed -n '/^The following tests FAILED:/,/^[^[:space:]]/s/^[[:space:]]*[0-9]\{1,\} - \(.*\) (\([^()]*\))$/\1\t\2/p' \
    "$log" | grep -v $'\tSkipped$' | sed 's/ *# GetParam() = .*\t/\t/' | while IFS=$'\t' read -r name reason; do
    line=$(awk -v n=": $name " '/Test +#[0-9]+: / && index($0, n) { print NR; exit }' "$log")
    printf '%s (%s)\t%s\n' "$name" "$reason" "$log${line:+ line $line}"
  done
}

# The first line of LOG that reads like a build or configuration error, as "LOG line N: TEXT".
firstError() {
  grep -n -m1 -E '^FAILED: |CMake Error|error:|Error [0-9]+$' "$1" |
    sed -E "s|^([0-9]+):(.*)|$1 line \\1: \\2|" | cut -c1-200
}

# One summary line for a phase, with its time; when it failed, up to ten failures and where
# their output is, then how many more.
endPhase() { # LABEL RC LOG DETAIL [LISTER]
  local label=$1 rc=$2 log=$3 detail=$4 lister=${5:-ctestFailures}
  local took=$((SECONDS - phaseStart)) failures=() f err
  summary+=("$(printf '%-16s %s  %s (%d min %02d s)' "$label" "$([ "$rc" -eq 0 ] && echo PASS || echo FAIL)" \
    "$detail" $((took / 60)) $((took % 60)))")
  [ "$rc" -eq 0 ] && return 0
  status=1
  mapfile -t failures < <("$lister" "$log")
  if [ ${#failures[@]} -eq 0 ]; then
    err=$(firstError "$log")
    summary+=("    no test failed: the phase stopped outside its tests; ${err:-output in $log}")
    return 0
  fi
  for f in "${failures[@]:0:10}"; do
    summary+=("    failed: ${f%%$'\t'*}; output in ${f#*$'\t'}")
  done
  [ ${#failures[@]} -le 10 ] || summary+=("    and $((${#failures[@]} - 10)) more; all in $log")
}

# fuzz/run.sh reports each failed target with the log that holds its run.
fuzzFailures() {
  sed -n 's/^fuzz \(.*\): FAILED, see \(.*\)$/\1\t\2/p' "$1"
}

startPhase "the normal suite ($build)"
ctest --test-dir "$build" --output-on-failure --timeout 60 -j "$jobs" 2>&1 | tee "$logs/normal.log"
endPhase "normal suite" "${PIPESTATUS[0]}" "$logs/normal.log" "$(ctestCounts "$logs/normal.log")"

startPhase "fuzz targets, $seconds s each ($build-fuzz)"
# shellcheck disable=SC2086
CMAKE_FLAGS="${CMAKE_FLAGS:-}" bash "$here/fuzz/run.sh" "$build-fuzz" "$seconds" 2>&1 |
  tee "$logs/fuzz.log"
rc=${PIPESTATUS[0]}
ran=$(grep -c '^fuzz .*no crash$' "$logs/fuzz.log")
failed=$(grep -c '^fuzz .*FAILED' "$logs/fuzz.log")
endPhase fuzz "$rc" "$logs/fuzz.log" "$ran targets ran $seconds s each without a crash, $failed failed" fuzzFailures

startPhase "the suite under ASan, UBSan and LSan ($build-asan)"
# The memcheck test is not built here: valgrind cannot run a program built with the
# sanitizers, whose runtime claims the address space and the allocator that valgrind replaces.
# shellcheck disable=SC2086
{
  cmake -S "$here" -B "$build-asan" -G Ninja ${CMAKE_FLAGS:-} -DOS2STUB_SANITIZE=ON \
    -DCMAKE_BUILD_TYPE=Debug &&
    cmake --build "$build-asan" -j "$jobs" &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir "$build-asan" --output-on-failure --timeout 60 -j "$jobs"
} 2>&1 | tee "$logs/sanitizer.log"
endPhase "sanitizer suite" "${PIPESTATUS[0]}" "$logs/sanitizer.log" \
  "$(ctestCounts "$logs/sanitizer.log"); without the memcheck test (valgrind cannot run a sanitized program)"

startPhase "the thread tests under ThreadSanitizer ($build-tsan)"
# A small build of its own: only the thread tests and the programs they run, whose threads are
# the tools' workers and the threads that remove a private directory; the rest of the tree
# runs on one thread.
# shellcheck disable=SC2086
{
  cmake -S "$here" -B "$build-tsan" -G Ninja ${CMAKE_FLAGS:-} -DOS2STUB_TSAN=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
    cmake --build "$build-tsan" -j "$jobs" --target threads_test &&
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
      ctest --test-dir "$build-tsan/tests/threads" --output-on-failure -j "$jobs"
} 2>&1 | tee "$logs/tsan.log"
endPhase "thread sanitizer" "${PIPESTATUS[0]}" "$logs/tsan.log" "$(ctestCounts "$logs/tsan.log")"

startPhase "the normal suite as a 32-bit i386 program ($build-i386)"
# OS/2 is ILP32: 32-bit long and pointers. The whole tree is built with -m32 against Debian's
# i386 libraries (cmake/i386.cmake) and the normal suite runs there; the shipped stub stays the
# 64-bit one of $build. Without the i386 packages the phase is skipped and says how to get them.
missing_i386=$(bash "$here/tools/deps.sh" --missing-i386)
if [ -n "$missing_i386" ]; then
  echo "skipped: the i386 packages are missing ($missing_i386); install them with: sudo make deps" |
    tee "$logs/i386.log"
  summary+=("$(printf '%-16s SKIP  i386 packages missing; install them with: sudo make deps' \
    "32-bit i386")")
else
  # shellcheck disable=SC2086
  {
    cmake -S "$here" -B "$build-i386" -G Ninja ${CMAKE_FLAGS:-} \
      -DCMAKE_TOOLCHAIN_FILE="$here/cmake/i386.cmake" &&
      cmake --build "$build-i386" -j "$jobs" &&
      ctest --test-dir "$build-i386" --output-on-failure --timeout 60 -j "$jobs"
  } 2>&1 | tee "$logs/i386.log"
  endPhase "32-bit i386" "${PIPESTATUS[0]}" "$logs/i386.log" "$(ctestCounts "$logs/i386.log")"
fi

printf '\n==================== Summary (logs in %s) ====================\n\n' "$logs"
printf '%s\n' "${summary[@]}"
exit $status
