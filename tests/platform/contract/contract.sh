#!/bin/sh
# The platform's contract: the operations that the shipped programs take from the backend
# (undefined in their own objects, defined by the backend) must be exactly the names that the
# README lists under "What an OS/2 backend supplies", one "- `Name`" line each.
# Usage: contract.sh NM README BACKEND_LIBRARY FILE, where FILE lists the programs' objects and
# libraries, one a line.
set -eu
nm=$1 readme=$2 backend=$3 objects=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# C names only: the backend's internals live in a namespace and are mangled.
"$nm" -g --defined-only "$backend" | awk '$2 == "T" && $3 !~ /^_Z/ { print $3 }' |
    sort -u >"$work/backend"
xargs "$nm" -u <"$objects" | awk 'NF == 2 && $1 == "U" { print $2 }' | sort -u >"$work/undefined"
comm -12 "$work/backend" "$work/undefined" >"$work/taken"
[ -s "$work/taken" ] || { echo "no operation found in the programs' objects"; exit 1; }

sed -n '/^### What an OS\/2 backend supplies/,/^##/p' "$readme" |
    sed -n 's/^- `\([A-Za-z0-9_]*\)`.*/\1/p' | sort >"$work/listed"
if [ -n "$(uniq -d "$work/listed")" ]; then
    echo "listed twice in the README: $(uniq -d "$work/listed" | tr '\n' ' ')"
    exit 1
fi

status=0
missing=$(comm -23 "$work/taken" "$work/listed" | tr '\n' ' ')
extra=$(comm -13 "$work/taken" "$work/listed" | tr '\n' ' ')
if [ -n "$missing" ]; then
    echo "called by a shipped program but not listed in the README: $missing"
    status=1
fi
if [ -n "$extra" ]; then
    echo "listed in the README but called by no shipped program: $extra"
    status=1
fi
[ "$status" -ne 0 ] || echo "the README lists the $(wc -l <"$work/taken") operations the shipped programs call"
exit "$status"
