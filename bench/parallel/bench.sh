#!/usr/bin/env bash
# The tools on several cores, against the standard parallel tools on the same bytes and the
# same cores ($BENCH_CORES, default 0-5: six, whatever the machine has), as rows of
# bench/run.sh's table, each with the peak resident size of each side:
# 1. building a package of a real tree (the regular files of $BENCH_TREE, default
#    /usr/include) against `tar -cf - | lbzip2 -9` and against `arcbuild -j 1`;
# 2. `arcinspect -t` of that package against `lbzip2 -t` of the tarball and against
#    `arcinspect -t -j 1`;
# 3. its extraction by the demo installer against `tar -I lbzip2 -xf` and against an SFX of
#    the same tree made by 7z with its console module (p7zip's 7zCon.sfx), when both are
#    installed; that module decodes no bzip2, so the SFX holds the tree as LZMA2, 7z's default;
# 4. one file of 200 MB (one bzip2 stream) tested, against `bzip2 -dc`, `lbzip2 -dc` and
#    `arcinspect -t -j 1`;
# 5. 200 000 files of 10 bytes (ten packages of 20 000) tested by `arcinspect -t` against
#    `lbzip2 -t` of the same tree as a .tar.bz2 and against `arcinspect -t -j 1`, and extracted
#    by `arcinspect -x` against `-x -j 1`; these sides take turns round by round, and their
#    ratios are the medians of the rounds' ratios.
# Usage: bench.sh ARCBUILD ARCINSPECT DEMO_INSTALLER
set -euo pipefail
# shellcheck source=../tree.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tree.sh"
arcbuild=${1:?usage: bench.sh ARCBUILD ARCINSPECT DEMO_INSTALLER}
arcinspect=${2:?usage: bench.sh ARCBUILD ARCINSPECT DEMO_INSTALLER}
demo=${3:?usage: bench.sh ARCBUILD ARCINSPECT DEMO_INSTALLER}
sfx_module=${BENCH_SFX_MODULE:-/usr/lib/p7zip/7zCon.sfx}
rounds=${BENCH_ROUNDS:-3}
src=${BENCH_TREE:-/usr/include}
cores=${BENCH_CORES:-0-5}

note() { echo "bench_parallel: $*" >&2; }
row() { printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "${4:--}"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

for tool in lbzip2 bzip2 tar taskset; do
  command -v "$tool" >/dev/null || { note "$tool is missing"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/bench_parallel.XXXXXX")
trap 'rm -rf "$work"' EXIT

copy_tree "$src" "$work/tree"
files=$(find "$work/tree" -type f | wc -l)
mib=$(du -sm --apparent-size "$work/tree" | cut -f1)
jobs=$(taskset -c "$cores" nproc)
row machine_processors "$(nproc)" cpus "load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
row bench_cores "$jobs" cpus "every side runs on cores $cores"
row tree_files "$files" files "$mib MiB of $src"

# Runs the command once as side NAME; keeps best[NAME] (wall ms of the fastest round) and
# peak[NAME] (the largest resident size in KiB of any process of any round).
declare -A best peak
once() {
  local name=$1 t0 t1 ms kib
  shift
  t0=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/rss" taskset -c "$cores" "$@" >/dev/null 2>"$work/err" ||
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
row build_arcbuild_j1_time "${best[one]}" ms "$(ratio "${best[one]}" "${best[par]}") times -j $jobs, of at most $jobs"
row build_arcbuild_peak_rss "${peak[par]}" KiB "$(ratio "${peak[par]}" "$bound") of 64 MiB + 12 MiB x $jobs"
row build_tar_lbzip2_peak_rss "${peak[tar]}" KiB
row build_arcbuild_j1_peak_rss "${peak[one]}" KiB
row build_sizes "$(stat -c %s "$work/pkg.tsa")" bytes "tar.bz2: $(stat -c %s "$work/tree.tar.bz2") bytes"

# 2. Testing: every file decoded and checked, nothing written.
for ((i = 0; i < rounds; i++)); do
  once lbt lbzip2 -t "$work/tree.tar.bz2"
  once ait "$arcinspect" -t -q "$work/pkg.tsa"
  once ai1 "$arcinspect" -t -q -j 1 "$work/pkg.tsa"
done
row test_arcinspect_time "${best[ait]}" ms "$(ratio "${best[ait]}" "${best[lbt]}") of lbzip2 -t (target <= 1.3), $(ratio "${best[ait]}" "${best[ai1]}") of -j 1 (target <= 1.0)"
row test_arcinspect_j1_time "${best[ai1]}" ms
row test_lbzip2_time "${best[lbt]}" ms
row test_arcinspect_peak_rss "${peak[ait]}" KiB
row test_lbzip2_peak_rss "${peak[lbt]}" KiB

# 3. Extracting into a fresh directory, removed again outside the timing.
have_sfx=0
if command -v 7z >/dev/null && [ -f "$sfx_module" ]; then
  (cd "$work/tree" && 7z a -bd -sfx"$sfx_module" -m0=LZMA2 -mmt=on "$work/tree.7z.exe" . >/dev/null) &&
    chmod +x "$work/tree.7z.exe" && have_sfx=1
else
  note "7z or its SFX module $sfx_module is missing: no SFX row"
fi
fresh() { rm -rf "$work/out" && mkdir "$work/out"; }
for ((i = 0; i < rounds; i++)); do
  fresh
  once tx tar -I lbzip2 -xf "$work/tree.tar.bz2" -C "$work/out"
  fresh
  once dx env DEMO_TARGET="$work/out" "$demo" -I "$work/tamsel.exe" "$work/pkg.tsa"
  if [ "$have_sfx" -eq 1 ]; then
    fresh
    once sx "$work/tree.7z.exe" -o"$work/out" -y
  fi
done
rm -rf "$work/out"
row extract_demo_time "${best[dx]}" ms "$(ratio "${best[dx]}" "${best[tx]}") of tar -I lbzip2 -xf (target <= 1.0)"
row extract_tar_lbzip2_time "${best[tx]}" ms
if [ "$have_sfx" -eq 1 ]; then
  row extract_demo_vs_sfx "${best[dx]}" ms "$(ratio "${best[dx]}" "${best[sx]}") of the 7z SFX (target <= 1.0)"
  row extract_sfx_time "${best[sx]}" ms "$(stat -c %s "$work/tree.7z.exe") bytes"
  row extract_sfx_peak_rss "${peak[sx]}" KiB
fi
row extract_demo_peak_rss "${peak[dx]}" KiB
row extract_tar_lbzip2_peak_rss "${peak[tx]}" KiB

# 4. One file of 200 MB, one bzip2 stream: one thread decodes it, whatever the number of cores.
rm -rf "$work/tree" "$work"/*.tsa "$work"/tree.*
mkdir "$work/big"
awk 'BEGIN { for (i = 1; n < 200000000; i++) { s = "line " i " of the single stream\n"; n += length(s); printf "%s", s } }' \
  >"$work/big/big.txt"
truncate -s 200000000 "$work/big/big.txt"
"$arcbuild" -q "$work/big.tsa" --package 1 Big "$work/big"
bzip2 -9 -c "$work/big/big.txt" >"$work/big.bz2"
for ((i = 0; i < rounds; i++)); do
  once bdc sh -c "bzip2 -dc '$work/big.bz2' > /dev/null"
  once ldc sh -c "lbzip2 -dc '$work/big.bz2' > /dev/null"
  once big "$arcinspect" -t -q "$work/big.tsa"
  once bg1 "$arcinspect" -t -q -j 1 "$work/big.tsa"
done
row single_stream_arcinspect_time "${best[big]}" ms "$(ratio "${best[big]}" "${best[bdc]}") of bzip2 -dc, $(ratio "${best[big]}" "${best[ldc]}") of lbzip2 -dc, $(ratio "${best[big]}" "${best[bg1]}") of -j 1 (target <= 1.0)"
row single_stream_arcinspect_j1_time "${best[bg1]}" ms
row single_stream_bzip2_time "${best[bdc]}" ms
row single_stream_lbzip2_time "${best[ldc]}" ms
row single_stream_arcinspect_peak_rss "${peak[big]}" KiB
row single_stream_lbzip2_peak_rss "${peak[ldc]}" KiB

# 5. Many tiny files: the cost of handing each file to a worker, which batches pay for.
rm -rf "$work/big" "$work"/big.*
tiny_rounds=${BENCH_TINY_ROUNDS:-5}
mkdir "$work/tiny"
awk -v dir="$work/tiny" 'BEGIN {
  for (d = 0; d < 10; d++) system("mkdir -p " dir "/p" d)
  for (i = 1; i <= 200000; i++) { p = dir "/p" (i % 10) "/f" i; printf "%09d\n", i > p; close(p) }
}'
tiny_packages=()
for d in 0 1 2 3 4 5 6 7 8 9; do tiny_packages+=(--package "$((d + 1))" "P$d" "$work/tiny/p$d"); done
"$arcbuild" -q "$work/tiny.tsa" "${tiny_packages[@]}"
tar -cf - -C "$work/tiny" . | lbzip2 -9 >"$work/tiny.tar.bz2"
rm -rf "$work/tiny"
# One run of the command in milliseconds.
ms() {
  local t0 t1
  t0=$(date +%s%N)
  taskset -c "$cores" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; note "failed: $*"; exit 1; }
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000000))
}
# The median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { printf "%g", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
: >"$work/tiny.rounds"
for ((i = 0; i < tiny_rounds; i++)); do
  a=$(ms lbzip2 -t "$work/tiny.tar.bz2")
  b=$(ms "$arcinspect" -t -q "$work/tiny.tsa")
  c=$(ms "$arcinspect" -t -q -j 1 "$work/tiny.tsa")
  rm -rf "$work/out"
  d=$(ms "$arcinspect" -x "$work/out" -q "$work/tiny.tsa")
  rm -rf "$work/out"
  e=$(ms "$arcinspect" -x "$work/out" -q -j 1 "$work/tiny.tsa")
  rm -rf "$work/out"
  echo "$a $b $c $d $e" >>"$work/tiny.rounds"
done
column() { awk -v c="$1" '{ print $c }' "$work/tiny.rounds" | median; }
paired() { awk -v a="$1" -v b="$2" '{ printf "%.4f\n", $a / $b }' "$work/tiny.rounds" | median | awk '{ printf "%.2f", $1 }'; }
row tiny_test_arcinspect_time "$(column 2)" ms "$(paired 2 1) of lbzip2 -t (target <= 1.0), $(paired 2 3) of -j 1 (target <= 1.0)"
row tiny_test_arcinspect_j1_time "$(column 3)" ms
row tiny_test_lbzip2_time "$(column 1)" ms
row tiny_extract_arcinspect_time "$(column 4)" ms "$(paired 4 5) of -j 1 (target <= 1.0)"
row tiny_extract_arcinspect_j1_time "$(column 5)" ms
