#!/usr/bin/env bash
# Runs every benchmark program of bench/ (bench/NAME builds BUILD_DIR/bench/NAME/bench_NAME)
# and prints their measures as one table. Each program prints lines of
# name<TAB>value<TAB>unit<TAB>ratio-or-dash. Usage: bash bench/run.sh BUILD_DIR
set -uo pipefail

build=${1:?usage: bash bench/run.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)

rows=()
failed=()
for dir in "$here"/*/; do
  name=$(basename "$dir")
  [ -f "$dir/CMakeLists.txt" ] || continue
  prog="$build/bench/$name/bench_$name"
  if [ ! -x "$prog" ]; then
    failed+=("$name (not built: $prog)")
    continue
  fi
  echo "running bench_$name ..." >&2
  if ! out=$("$prog"); then
    failed+=("$name (exit status $?)")
  fi
  while IFS=$'\t' read -r measure value unit ratio; do
    [ -n "$measure" ] && rows+=("$name"$'\t'"$measure"$'\t'"$value"$'\t'"$unit"$'\t'"${ratio:--}")
  done <<< "$out"
done

{
  printf 'bench\tmeasure\tvalue\tunit\tratio\n'
  printf '%s\n' "${rows[@]}"
} | awk -F'\t' '
  { for (i = 1; i <= NF; i++) { cell[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i) } n = NR }
  END {
    for (r = 1; r <= n; r++) {
      printf "%-*s  %-*s  %*s  %-*s  %s\n", w[1], cell[r, 1], w[2], cell[r, 2], w[3], cell[r, 3], w[4], cell[r, 4], cell[r, 5]
      if (r == 1) printf "%s\n", "------------------------------------------------------------------------------"
    }
  }'

if [ ${#failed[@]} -gt 0 ]; then
  printf 'failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
