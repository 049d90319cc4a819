#!/usr/bin/env bash
# The tools on every core, against the standard parallel tools on the same bytes, as rows of
# bench/run.sh's table: building a package of a real tree (the regular files of
# $BENCH_TREE, default /usr/include) against `tar -cf - | lbzip2 -9` and against `arcbuild -j 1`,
# with the peak resident size of each side.
# Usage: bench.sh ARCBUILD ARCINSPECT DEMO_INSTALLER
set -euo pipefail
arcbuild=${1:?usage: bench.sh ARCBUILD ARCINSPECT DEMO_INSTALLER}
rounds=${BENCH_ROUNDS:-3}
src=${BENCH_TREE:-/usr/include}
jobs=$(nproc)

note() { echo "bench_parallel: $*" >&2; }
row() { printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "${4:--}"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

for tool in lbzip2 tar; do
  command -v "$tool" >/dev/null || { note "$tool is missing"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/bench_parallel.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The tree: its regular files only, with their times. Names that differ only in case are
# refused by the builder (they would overwrite each other on install), so all but the first
# of each such group are left out.
mkdir "$work/tree"
(cd "$src" && find . -type f -print0 | tar --null -T - -cf -) | tar -xf - -C "$work/tree"
(cd "$work/tree" && find . -type f | sort | awk '{ k = tolower($0) } seen[k]++ { print }' |
  while IFS= read -r f; do rm -f "$f"; done)
files=$(find "$work/tree" -type f | wc -l)
mib=$(du -sm --apparent-size "$work/tree" | cut -f1)
row machine_processors "$jobs" cpus "load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
row tree_files "$files" files "$mib MiB of $src"

# Runs the command once as side NAME; keeps best[NAME] (wall ms of the fastest round) and
# peak[NAME] (the largest resident size in KiB of any process of any round).
declare -A best peak
once() {
  local name=$1 t0 t1 ms kib
  shift
  t0=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>"$work/err" ||
    { cat "$work/err" >&2; note "failed: $*"; exit 1; }
  t1=$(date +%s%N)
  ms=$(((t1 - t0) / 1000000))
  kib=$(tail -n 1 "$work/rss")
  if [ -z "${best[$name]:-}" ] || [ "$ms" -lt "${best[$name]}" ]; then best[$name]=$ms; fi
  if [ "$kib" -gt "${peak[$name]:-0}" ]; then peak[$name]=$kib; fi
}

# 1. Building. The sides alternate round by round, so the neighbours' load falls on each alike.
for ((i = 0; i < rounds; i++)); do
  once tar sh -c "tar -cf - -C '$work/tree' . | lbzip2 -9 > '$work/tree.tar.bz2'"
  once par "$arcbuild" -q "$work/pkg.tsa" --package 1 Tree "$work/tree"
  once one "$arcbuild" -q -j 1 "$work/one.tsa" --package 1 Tree "$work/tree"
done
cmp -s "$work/pkg.tsa" "$work/one.tsa" || { note "-j $jobs and -j 1 wrote different archives"; exit 1; }
bound=$(((64 + 12 * jobs) * 1024))
row build_arcbuild_time "${best[par]}" ms "$(ratio "${best[par]}" "${best[tar]}") of tar|lbzip2 (target <= 1.3)"
row build_tar_lbzip2_time "${best[tar]}" ms
row build_arcbuild_j1_time "${best[one]}" ms "$(ratio "${best[one]}" "${best[par]}") times -j $jobs (target >= 6)"
row build_arcbuild_peak_rss "${peak[par]}" KiB "$(ratio "${peak[par]}" "$bound") of 64 MiB + 12 MiB x $jobs"
row build_tar_lbzip2_peak_rss "${peak[tar]}" KiB
row build_arcbuild_j1_peak_rss "${peak[one]}" KiB
row build_sizes "$(stat -c %s "$work/pkg.tsa")" bytes "tar.bz2: $(stat -c %s "$work/tree.tar.bz2") bytes"
