#!/usr/bin/env bash
# `make test`: the normal suite, bounded fuzz runs, then the whole suite again under
# AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer. Every phase runs, each under
# a heading, and the end repeats one summary line per phase, so that a reader sees what passed
# without scrolling. Exits 1 when any phase failed.
# Usage: bash tools/test_phases.sh BUILD_DIR JOBS FUZZ_SECONDS   (CMAKE_FLAGS from the Makefile)
set -uo pipefail
build=${1:?usage: test_phases.sh BUILD_DIR JOBS FUZZ_SECONDS}
jobs=${2:-$(nproc)}
seconds=${3:-30}
here=$(cd "$(dirname "$0")/.." && pwd)
logs=$build/phase-logs
mkdir -p "$logs"
summary=()
status=0

heading() { printf '\n==================== %s ====================\n\n' "$*"; }
verdict() { [ "$1" -eq 0 ] && echo PASS || echo FAIL; }
# ctest's own count line, plus the tests it skipped.
ctestCounts() {
  local counts skipped
  counts=$(grep -E '^[0-9]+% tests passed' "$1" | tail -n 1)
  skipped=$(grep -c '\*\*\*Skipped\|\*\*\*Not Run' "$1")
  echo "${counts:-no ctest result}${skipped:+, $skipped skipped}" | sed 's/, 0 skipped$//'
}

heading "Phase 1 of 3: the normal suite ($build)"
ctest --test-dir "$build" --output-on-failure --timeout 60 -j "$jobs" 2>&1 | tee "$logs/normal.log"
rc=${PIPESTATUS[0]}
[ "$rc" -eq 0 ] || status=1
summary+=("normal suite     $(verdict "$rc")  $(ctestCounts "$logs/normal.log")")

heading "Phase 2 of 3: fuzz targets, $seconds s each ($build-fuzz)"
# shellcheck disable=SC2086
CMAKE_FLAGS="${CMAKE_FLAGS:-}" bash "$here/fuzz/run.sh" "$build-fuzz" "$seconds" 2>&1 |
  tee "$logs/fuzz.log"
rc=${PIPESTATUS[0]}
[ "$rc" -eq 0 ] || status=1
ran=$(grep -c '^fuzz .*no crash$' "$logs/fuzz.log")
failed=$(grep -c '^fuzz .*FAILED' "$logs/fuzz.log")
summary+=("fuzz             $(verdict "$rc")  $ran targets ran $seconds s each without a crash, $failed failed")

heading "Phase 3 of 3: the suite under ASan, UBSan and LSan ($build-asan)"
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
rc=${PIPESTATUS[0]}
[ "$rc" -eq 0 ] || status=1
summary+=("sanitizer suite  $(verdict "$rc")  $(ctestCounts "$logs/sanitizer.log"); without the memcheck test (valgrind cannot run a sanitized program)")

heading "Summary (logs in $logs)"
printf '%s\n' "${summary[@]}"
exit $status
