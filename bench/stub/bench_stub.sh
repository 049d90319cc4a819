#!/usr/bin/env bash
# The shipped stub's size against its 352 KiB budget and its run-time dependencies (the NEEDED
# entries of its dynamic section), as rows of bench/run.sh's table.
# Usage: bench_stub.sh STUB
set -euo pipefail
stub=${1:?usage: bench_stub.sh STUB}
bytes=$(stat -c %s "$stub")
needed=$(readelf -d "$stub" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | tr '\n' ' ')
count=$(wc -w <<<"$needed")
awk -v b="$bytes" 'BEGIN { printf "stub_size\t%.1f\tKiB\t%.3f (target <= 352 KiB)\n", b / 1024, b / 1024 / 352 }'
printf 'stub_needed\t%d\tlibs\t%s\n' "$count" "${needed% }"
