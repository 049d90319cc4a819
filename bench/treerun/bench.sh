#!/usr/bin/env bash
# The stub's whole run on a package of a real tree (the regular files of $BENCH_TREE, default
# /usr/include, compressed as arcbuild compresses them, behind the installer's package)
# against `openssl dgst -sha256` of the same file, as rows of bench/run.sh's table: the stub
# checks the digest, learns the catalogue, unpacks the installer, starts it (a program that
# ends at once) and cleans up; a package built with --no-digest shows the run without the
# check. The sides take turns round by round; each row is the median of $BENCH_ROUNDS
# (default 7) rounds, the ratio the median of the rounds' ratios. With strace at hand, the
# bytes that the stub reads in one run are counted too.
# Usage: bench.sh STUB ARCBUILD MKEXE
set -euo pipefail
# shellcheck source=../tree.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tree.sh"
stub=${1:?usage: bench.sh STUB ARCBUILD MKEXE}
arcbuild=${2:?usage: bench.sh STUB ARCBUILD MKEXE}
mkexe=${3:?usage: bench.sh STUB ARCBUILD MKEXE}
rounds=${BENCH_ROUNDS:-7}
src=${BENCH_TREE:-/usr/include}

note() { echo "bench_treerun: $*" >&2; }
row() { printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "${4:--}"; }

command -v openssl >/dev/null || { note "openssl is missing"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/bench_treerun.XXXXXX")
trap 'rm -rf "$work"' EXIT

copy_tree "$src" "$work/tree"
mkdir "$work/installer" "$work/tmp"
"$mkexe" "$work/installer/tamsel.exe" 0.9.16 "Tamsel installer (bench)"
for f in tsartl.dll tamsel.hlp tamsel.tmf; do printf '%s (bench)\n' "$f" >"$work/installer/$f"; done
for kind in sealed plain; do
  extra=()
  [ "$kind" = plain ] && extra=(--no-digest)
  "$arcbuild" -q "${extra[@]}" "$work/$kind.exe" --prefix "$stub" \
    --package 30000 Tamsel "$work/installer" --package 1 Tree "$work/tree"
  chmod +x "$work/$kind.exe"
done
rm -rf "$work/tree"
row machine_processors "$(nproc)" cpus "load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
row package_size "$(stat -c %s "$work/sealed.exe")" bytes "$src behind the installer's package"

# The stub as a user without an installed Tamsel runs it.
export TMP=$work/tmp USER_INI=$work/none.ini OS2_LX_LOADER=/bin/true
export OS2_QUEUE_DIR=$work/queues OS2STUB_NO_X11=1
ms() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; note "failed: $*"; exit 1; }
  t1=$(date +%s%N)
  awk -v n=$((t1 - t0)) 'BEGIN { printf "%.1f", n / 1e6 }'
}
: >"$work/rounds"
for ((i = 0; i < rounds; i++)); do
  a=$(ms openssl dgst -sha256 "$work/sealed.exe")
  b=$(ms "$work/sealed.exe")
  c=$(ms "$work/plain.exe")
  echo "$a $b $c" >>"$work/rounds"
done
[ -z "$(ls -A "$work/tmp")" ] || { note "the stub left files in TMP"; exit 1; }
median() { sort -g | awk '{ v[NR] = $1 } END { printf "%g", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column() { awk -v c="$1" '{ print $c }' "$work/rounds" | median; }
paired() { awk -v a="$1" -v b="$2" '{ printf "%.4f\n", $a / $b }' "$work/rounds" | median | awk '{ printf "%.2f", $1 }'; }
row stub_run_tree_digest_time "$(column 2)" ms "$(paired 2 1) of openssl dgst -sha256 (target <= 1.2)"
row openssl_sha256_tree_time "$(column 1)" ms
row stub_run_tree_no_digest_time "$(column 3)" ms
if command -v strace >/dev/null; then
  read_bytes() {
    strace -f -qq -e trace=read,pread64 -o "$work/trace" "$1" >/dev/null 2>&1 || true
    awk '/^[0-9]+ +(read|pread64)\(/ { n = $NF; if (n ~ /^[0-9]+$/) s += n } END { printf "%d", s }' "$work/trace"
  }
  row stub_run_tree_digest_read "$(read_bytes "$work/sealed.exe")" bytes "of a $(stat -c %s "$work/sealed.exe")-byte file"
  row stub_run_tree_no_digest_read "$(read_bytes "$work/plain.exe")" bytes
fi
