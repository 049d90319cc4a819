#!/usr/bin/env bash
# The builder against tar piped into a bzip2 compressor of the same library, on the same cores
# and the same bytes, as rows of bench/run.sh's table:
# 1. on $BENCH_CORES (default 0-5): `arcbuild` against `tar -cf - | pbzip2 -9` with as many
#    threads as cores;
# 2. on the first of them alone: `arcbuild -j 1` against `tar -cf - | bzip2 -9`;
# 3. both again on the tree with every file that repeats an earlier one's bytes removed
#    (rows build_nocopies_*): arcbuild compresses such bytes once, the pipelines every time.
# The tree is the regular files of $BENCH_TREE (default /usr/include). The four sides take
# turns round by round, so the neighbours' load falls on each alike; each row is the median of
# $BENCH_ROUNDS (default 5) rounds, wall time of the whole job, and its processor time beside
# it (the steadier figure on a shared machine).
# Usage: bench.sh ARCBUILD
set -euo pipefail
# shellcheck source=../tree.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tree.sh"
arcbuild=${1:?usage: bench.sh ARCBUILD}
rounds=${BENCH_ROUNDS:-5}
src=${BENCH_TREE:-/usr/include}
cores=${BENCH_CORES:-0-5}
one=${cores%%[-,]*}

note() { echo "bench_build: $*" >&2; }
row() { printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "${4:--}"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

for tool in pbzip2 bzip2 tar taskset /usr/bin/time; do
  command -v "$tool" >/dev/null || { note "$tool is missing"; exit 1; }
done
ncores=$(taskset -c "$cores" nproc)

work=$(mktemp -d "${TMPDIR:-/tmp}/bench_build.XXXXXX")
trap 'rm -rf "$work"' EXIT

copy_tree "$src" "$work/tree"
files=$(find "$work/tree" -type f | wc -l)
mib=$(du -sm --apparent-size "$work/tree" | cut -f1)
row machine_processors "$(nproc)" cpus "load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
row tree_files "$files" files "$mib MiB of $src"

# Runs the command once as side NAME and adds its wall time to times[NAME] and its processor
# time (user and system, of every process of the job) to cpu[NAME], both in ms.
declare -A times cpu
once() {
  local name=$1 t0 t1
  shift
  t0=$(date +%s%N)
  /usr/bin/time -f '%U %S' -o "$work/cpu" "$@" >/dev/null 2>"$work/err" ||
    { cat "$work/err" >&2; note "failed: $*"; exit 1; }
  t1=$(date +%s%N)
  times[$name]="${times[$name]:-} $(((t1 - t0) / 1000000))"
  cpu[$name]="${cpu[$name]:-} $(tail -n 1 "$work/cpu" | awk '{ printf "%d", ($1 + $2) * 1000 }')"
}
middle() { tr ' ' '\n' <<< "$1" | sed '/^$/d' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
median() { middle "${times[$1]}"; }
median_cpu() { middle "${cpu[$1]}"; }

# The four sides in turns over the tree at $1, as rows named build_$2...
measure() {
  local tree=$1 name=build_$2
  times=() cpu=()
  for ((i = 0; i < rounds; i++)); do
    once pbz taskset -c "$cores" sh -c "tar -cf - -C '$tree' . | pbzip2 -9 -p$ncores > '$work/p.tar.bz2'"
    once par taskset -c "$cores" "$arcbuild" -q "$work/par.tsa" --package 1 Tree "$tree"
    once bz taskset -c "$one" sh -c "tar -cf - -C '$tree' . | bzip2 -9 > '$work/b.tar.bz2'"
    once j1 taskset -c "$one" "$arcbuild" -q -j 1 "$work/one.tsa" --package 1 Tree "$tree"
  done
  cmp -s "$work/par.tsa" "$work/one.tsa" || { note "-j $ncores and -j 1 wrote different archives"; exit 1; }
  local par pbz j1 bz
  par=$(median par) pbz=$(median pbz) j1=$(median j1) bz=$(median bz)
  row "${name}arcbuild_time" "$par" ms "$(ratio "$par" "$pbz") of tar|pbzip2 -9 on $ncores cores (target <= 1.1)"
  row "${name}tar_pbzip2_time" "$pbz" ms
  row "${name}arcbuild_j1_time" "$j1" ms "$(ratio "$j1" "$bz") of tar|bzip2 -9 on one core"
  row "${name}tar_bzip2_time" "$bz" ms
  row "${name}arcbuild_cpu" "$(median_cpu par)" ms "$(ratio "$(median_cpu par)" "$(median_cpu pbz)") of tar|pbzip2 -9 ($(median_cpu pbz) ms)"
  row "${name}arcbuild_j1_cpu" "$(median_cpu j1)" ms "$(ratio "$(median_cpu j1)" "$(median_cpu bz)") of tar|bzip2 -9 ($(median_cpu bz) ms)"
  row "${name}sizes" "$(stat -c %s "$work/par.tsa")" bytes "tar.bz2: $(stat -c %s "$work/b.tar.bz2") bytes"
}

measure "$work/tree" ""
# The same tree without its copies: arcbuild compresses the bytes of repeated files once, which
# the tar pipelines cannot; without them the rows show the compressor's cost per file alone.
(cd "$work/tree" && find . -type f -print0 | sort -z | xargs -0 sha256sum |
  awk 'seen[$1]++ { sub(/^[0-9a-f]+  /, ""); print }' | while IFS= read -r f; do rm -f "$f"; done)
row tree_files_without_copies "$(find "$work/tree" -type f | wc -l)" files "$(du -sm --apparent-size "$work/tree" | cut -f1) MiB left"
measure "$work/tree" "nocopies_"
