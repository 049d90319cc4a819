#!/usr/bin/env bash
# bench/scale: extraction at scale and the builder's memory. Prints one line per measure,
# name<TAB>value<TAB>unit<TAB>ratio-or-dash, like the benchmark programs.
#
# - The stub's whole run (unpack package 30000, start the installer, clean up) over N files of
#   10 bytes, in one directory and in 100 directories, against `tar -x` + `rm -rf` of the same
#   files on the same file system. Whatever the stub leaves behind is removed with `rm -rf`
#   and counted in its time, so that both sides do the same work. The 100 directories come
#   twice: grouped by directory, as arcbuild sorts them, and alternating between the
#   directories file by file (scale_alternating writes that package, and the tar file lists
#   the same order). The runs that are set against each other take turns, round by round.
# - A tree of a few thousand real files against makeself's `--noexec --target` extraction, the
#   two sides in turns, each removal of what was extracted counted.
# - The stub's whole run with the demo installer as the installer (as `make demo` runs it) over
#   200 000 files of 10 bytes in ten packages, against `tar -xf` of the same tree as a .tar,
#   each side with the `rm -rf` of what it made, in turns, on six cores (`taskset -c 0-5`).
# - System calls per extracted file, from `strace -c -f`.
# - The builder's peak memory with one 192 MiB file and with 20 000 small files.
# - The scaling picture bench/scaling.png: wall time against the number of files, the stub
#   against tar, today's run (bench/scale/latest.dat) beside the first one recorded
#   (bench/scale/before.dat, written once and then kept).
#
# makeself and gnuplot are installed for this benchmark only (as root), not by tools/deps.sh.
# Usage: bash bench/scale/bench.sh BUILD_DIR [STUB ARCBUILD MKEXE ALTERNATING DEMO_INSTALLER]
# (the build's bench_scale passes all six; SCALE_COUNTS="1000 2000" chooses other sizes,
# SCALE_TREE=0 leaves out the tree against makeself, SCALE_DEMO_FILES=0 the demo installer's
# run, SCALE_DEMO_ROUNDS its rounds, default 5)
set -uo pipefail

build=$(cd "${1:?usage: bash bench/scale/bench.sh BUILD_DIR [STUB ARCBUILD MKEXE ALTERNATING]}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
stub=${2:-$build/stub/os2stub}
arcbuild=${3:-$build/tools/arcbuild/arcbuild}
mkexe=${4:-$build/tools/mkexe/mkexe}
alternating=${5:-$build/bench/scale/scale_alternating}
demo=${6:-$build/tools/demo/demo_installer}
counts=${SCALE_COUNTS-1000 2000 5000 10000 20000}
work=$build/bench-scale
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

note() { echo "bench_scale: $*" >&2; }
row() { printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "${4:--}"; }
now() { date +%s%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
minof() { printf '%s\n' "$@" | sort -g | head -1; }

for tool in "$stub" "$arcbuild" "$mkexe" "$alternating" "$demo"; do
  [ -x "$tool" ] || { note "$tool is missing; build first"; exit 1; }
done
# SCALE_TREE=0 leaves out the tree against makeself (and makeself's installation).
tree_part=${SCALE_TREE:-1}
missing=()
[ "$tree_part" = 0 ] || command -v makeself >/dev/null || missing+=(makeself)
command -v gnuplot >/dev/null || missing+=(gnuplot-nox)
command -v strace >/dev/null || missing+=(strace)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    note "installing ${missing[*]} for the benchmark"
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"; } \
      >/dev/null 2>&1 || note "could not install ${missing[*]}"
  else
    note "missing ${missing[*]}: apt-get install ${missing[*]}"
  fi
fi

# The installer files of package 30000 beside the payload: the stub probes tamsel.exe.
installer_files() {
  "$mkexe" "$1/tamsel.exe" 0.9.16 "Tamsel installer (benchmark)" >/dev/null
  for f in tsartl.dll tamsel.hlp tamsel.tmf; do printf 'benchmark\n' >"$1/$f"; done
}

# A package tree of n files of 10 bytes: in one directory, or spread over 100.
make_tree() { # dir n layout(1|100)
  local dir=$1 n=$2 layout=$3
  mkdir -p "$dir"
  installer_files "$dir"
  awk -v dir="$dir" -v n="$n" -v layout="$layout" 'BEGIN {
    for (d = 0; d < layout; d++) system("mkdir -p " dir "/files/d" d)
    for (i = 1; i <= n; i++) {
      path = dir "/files/d" (i % layout) "/f" i
      printf "%09d\n", i > path
      close(path)
    }
  }'
}

# The loader that stands in for the installer: it marks that the last file is there.
loader=$work/loader.sh
cat >"$loader" <<'EOF'
#!/bin/sh
[ -f "${1%/*}/$BENCH_EXPECT" ] && : >"$BENCH_MARK"
exit 0
EOF
chmod +x "$loader"

# One run of the stub on package exe with the private directory below tmp; prints seconds
# (the clean-up of anything left included) or "fail". With STUB_LOADER set, that program is the
# installer (the demo installer, which installs into $work/installed; its exit code is the
# stub's, and the removal of what it installed is counted too).
stub_run() { # exe tmp expect [strace-output]
  local exe=$1 tmp=$2 expect=$3 trace=${4:-}
  local mark=$work/mark installed=$work/installed
  rm -rf "$tmp" "$mark" "$installed"
  mkdir -p "$tmp"
  mkdir -p -m 700 "$work/queues" # the queue directory must be its owner's alone
  : >"$work/os2user.ini"
  local wrap=()
  [ -n "$trace" ] && wrap=(strace -c -f -o "$trace")
  local t0 t1 t2 t3 rc
  t0=$(now)
  (cd "$work" && env -i PATH="$PATH" HOME="$work" TMP="$tmp" USER_INI="$work/os2user.ini" \
    OS2_LX_LOADER="${STUB_LOADER:-$loader}" OS2_QUEUE_DIR="$work/queues" OS2STUB_NO_X11=1 \
    DEMO_TARGET="$installed" BENCH_EXPECT="$expect" BENCH_MARK="$mark" \
    "${wrap[@]}" "$exe" >/dev/null 2>&1)
  rc=$?
  t1=$(now)
  find "$tmp" -mindepth 1 | wc -l >"$work/left.run"
  t2=$(now)
  rm -rf "$tmp" "$installed"
  t3=$(now)
  [ -n "${STUB_LOADER:-}" ] && [ "$rc" = 0 ] && : >"$mark"
  if [ -f "$mark" ]; then secs "$t0" "$((t1 + t3 - t2))"; else echo fail; fi
}

tar_run() { # tarfile dest
  local t0 t1
  rm -rf "$2"
  t0=$(now)
  mkdir "$2" && tar -xf "$1" -C "$2" && rm -rf "$2" || { echo fail; return; }
  t1=$(now)
  secs "$t0" "$t1"
}

# makeself's extraction of its archive, and the removal of what it made.
mk_run() { # runfile
  local t0 t1
  rm -rf "$work/mkout"
  t0=$(now)
  "$1" --noexec --quiet --nox11 --target "$work/mkout" >/dev/null 2>&1 || { echo fail; return; }
  rm -rf "$work/mkout"
  t1=$(now)
  secs "$t0" "$t1"
}

# Package exe and tar file of one tree, grouped by directory or alternating between them.
pack() { # tree exe tarfile [alternating]
  if [ -n "${4:-}" ]; then
    "$alternating" "$2" "$stub" "$1" >"$work/order" || return 1
    tar -cf "$3" -C "$1" --no-recursion -T "$work/order"
    return
  fi
  # Its warnings (every file of package 30000 but the installer's) go to a log.
  "$arcbuild" -q "$2" --prefix "$stub" --package 30000 Tamsel "$1" >"$work/arcbuild.log" 2>&1 ||
    { cat "$work/arcbuild.log" >&2; return 1; }
  chmod +x "$2"
  tar -cf "$3" -C "$1" .
}

# The calls of one run under strace per extracted file, as a row; the calls made more than N/2
# times go to standard error.
syscall_row() { # row-name exe expect n
  local v calls
  v=$(stub_run "$2" "$work/tmp" "$3" "$work/strace.txt")
  if [ "$v" = fail ]; then
    row "$1" fail calls
    return
  fi
  calls=$(awk '$NF == "total" { print $4 }' "$work/strace.txt")
  row "$1" "$(awk -v c="$calls" -v n="$4" 'BEGIN { printf "%.1f", c / (n + 4) }')" calls "(target <= 12)"
  awk -v n="$4" '$1 ~ /^[0-9.]+$/ && $NF != "total" && $4 > n / 2 {
    printf "  %s: %d calls\n", $NF, $4 }' "$work/strace.txt" >&2
}

# Rounds of several runs, each round running every one of them once in turn, so that a change
# of the machine's pace during the measure touches them alike; prints the best time of each, in
# the order given ("fail" for one that failed), and writes each round's times as a line to
# $work/rounds. After a round with a run over 10 seconds, no more rounds, unless ALL_ROUNDS is
# set. A side is "stub|EXE|EXPECT", "demo|EXE" (the stub with the demo installer), "tar|TARFILE"
# or "makeself|RUNFILE"; the most entries a stub run left behind go to $work/left.
best_interleaved() { # rounds side...
  local rounds=$1 round i v kind a b slow
  shift
  local -a best=() times
  echo 0 >"$work/left"
  : >"$work/rounds"
  for ((round = 0; round < rounds; round++)); do
    i=0
    slow=0
    times=()
    for side in "$@"; do
      IFS='|' read -r kind a b <<<"$side"
      if [ "${best[i]:-}" != fail ]; then
        case $kind in
        stub | demo)
          if [ "$kind" = demo ]; then
            v=$(STUB_LOADER=$demo stub_run "$a" "$work/tmp" "")
          else
            v=$(stub_run "$a" "$work/tmp" "$b")
          fi
          left=$(cat "$work/left.run")
          [ "$left" -gt "$(cat "$work/left")" ] && echo "$left" >"$work/left"
          ;;
        makeself) v=$(mk_run "$a") ;;
        *) v=$(tar_run "$a" "$work/tarout") ;;
        esac
        times+=("$v")
        if [ "$v" = fail ]; then
          best[i]=fail
        else
          awk -v t="$v" 'BEGIN { exit !(t > 10) }' && slow=1
          if [ -z "${best[i]:-}" ] || awk -v a="$v" -v b="${best[i]}" 'BEGIN { exit !(a < b) }'; then
            best[i]=$v
          fi
        fi
      else
        times+=(fail)
      fi
      i=$((i + 1))
    done
    echo "${times[@]}" >>"$work/rounds"
    [ "$slow" = 1 ] && [ -z "${ALL_ROUNDS:-}" ] && break
  done
  echo "${best[@]}"
}

# The median over the rounds of $work/rounds of the ratio of run a to run b of the same round
# (columns from 1): set side by side within a round, the two met the machine at the same pace.
paired_ratio() { # a b
  awk -v a="$1" -v b="$2" '$a != "fail" && $b != "fail" && $b > 0 { r[n++] = $a / $b }
    END {
      if (n == 0) { print "fail"; exit }
      for (i = 1; i < n; i++) for (j = i; j > 0 && r[j - 1] > r[j]; j--) { t = r[j]; r[j] = r[j - 1]; r[j - 1] = t }
      printf "%.2f", n % 2 ? r[int(n / 2)] : (r[n / 2 - 1] + r[n / 2]) / 2
    }' "$work/rounds"
}

# The rows of one layout and count: the stub's best time with the median of its ratios to tar's
# run of the same round (columns a and b of $work/rounds), and tar's best time.
report() { # name n stub tar a b
  local name=$1 n=$2 s=$3 t=$4 target=2
  [ "$name" = 100_dirs_alternating ] && target=1
  if [ "$s" = fail ]; then
    row "stub_${name}_${n}_time" fail s
  elif [ "$n" = 20000 ]; then
    row "stub_${name}_${n}_time" "$s" s "$(paired_ratio "$5" "$6") (target <= $target)"
  else
    row "stub_${name}_${n}_time" "$s" s "$(paired_ratio "$5" "$6")"
  fi
  row "tar_rm_${name}_${n}_time" "$t" s
}

left_row() { # name n
  local left
  left=$(cat "$work/left")
  [ "$left" -gt 0 ] && row "stub_${1}_${2}_left_behind" "$left" entries "(removed by rm -rf, timed)"
  return 0
}

# Only a run over the default counts replaces the data of the picture.
if [ -z "${SCALE_COUNTS+set}" ]; then latest=$here/latest.dat; else latest=$work/latest.dat; fi
echo "# layout files stub_seconds tar_seconds" >"$latest"

# 1. The stub against tar -x + rm -rf, for every count: one directory; 100 directories, grouped
# and alternating (alt100), both orders of the same tree measured in the same rounds, and the
# alternating one also set against the grouped one. Times are the best of three rounds, of seven
# at 20 000 files, where the targets are; ratios the median of the rounds' ratios. 2. System calls per extracted file: at 2 000 and 20 000 files
# in one directory, and at 20 000 in 100 directories in both orders.
for n in $counts; do
  rounds=3
  [ "$n" = 20000 ] && rounds=7
  tree=$work/tree
  rm -rf "$tree"
  make_tree "$tree" "$n" 1
  pack "$tree" "$work/one.exe" "$work/one.tar" || { note "packing failed"; exit 1; }
  expect="files/d0/f$n"
  note "one directory, $n files"
  read -r s t <<<"$(best_interleaved "$rounds" "stub|$work/one.exe|$expect" "tar|$work/one.tar")"
  echo "1 $n $s $t" >>"$latest"
  report one_dir "$n" "$s" "$t" 1 2
  left_row one_dir "$n"
  if command -v strace >/dev/null && { [ "$n" = 2000 ] || [ "$n" = 20000 ]; }; then
    syscall_row "syscalls_per_file_${n}" "$work/one.exe" "$expect" "$n"
  fi

  rm -rf "$tree"
  make_tree "$tree" "$n" 100
  { pack "$tree" "$work/grouped.exe" "$work/grouped.tar" &&
    pack "$tree" "$work/alt.exe" "$work/alt.tar" alternating; } || { note "packing failed"; exit 1; }
  expect="files/d$((n % 100))/f$n"
  note "100 directories, grouped and alternating, $n files"
  read -r sg sa tg ta <<<"$(best_interleaved "$rounds" "stub|$work/grouped.exe|$expect" \
    "stub|$work/alt.exe|$expect" "tar|$work/grouped.tar" "tar|$work/alt.tar")"
  echo "100 $n $sg $tg" >>"$latest"
  echo "alt100 $n $sa $ta" >>"$latest"
  report 100_dirs "$n" "$sg" "$tg" 1 3
  report 100_dirs_alternating "$n" "$sa" "$ta" 2 4
  if [ "$sa" != fail ] && [ "$sg" != fail ]; then
    row "alternating_against_grouped_${n}" "$(paired_ratio 2 1)" ratio \
      "$([ "$n" = 20000 ] && echo "(target <= 1.2)")"
  fi
  left_row 100_dirs "$n"
  if command -v strace >/dev/null && [ "$n" = 20000 ]; then
    syscall_row "syscalls_per_file_100_dirs_${n}" "$work/grouped.exe" "$expect" "$n"
    syscall_row "syscalls_per_file_100_dirs_alternating_${n}" "$work/alt.exe" "$expect" "$n"
  fi
done

# The picture draws each layout's points as one line: its rows together, in the order of counts.
{ head -1 "$latest" && tail -n +2 "$latest" | sort -s -k1,1; } >"$latest.sorted" &&
  mv "$latest.sorted" "$latest"

# 3. A tree of a few thousand real files against makeself.
src=/usr/lib/python3/dist-packages
[ -d "$src" ] || src=$(ls -d /usr/lib/python3.* 2>/dev/null | head -1)
if [ "$tree_part" = 0 ]; then
  note "tree benchmark left out (SCALE_TREE=0)"
elif [ -n "$src" ] && command -v makeself >/dev/null; then
  tree=$work/tree
  rm -rf "$tree"
  mkdir -p "$tree/lib"
  installer_files "$tree"
  (cd "$src" && find . -type f ! -name '*\\*' -print0 | xargs -0 cp --parents -t "$tree/lib")
  files=$(find "$tree" -type f | wc -l)
  mb=$(du -sm "$tree" | cut -f1)
  note "real tree: $files files, $mb MB from $src"
  pack "$tree" "$work/pkg.exe" "$work/pkg.tar"
  makeself --bzip2 --quiet --nox11 "$tree" "$work/pkg.run" bench true >/dev/null 2>&1
  read -r s m <<<"$(best_interleaved 3 "stub|$work/pkg.exe|tamsel.exe" "makeself|$work/pkg.run")"
  if [ "$s" = fail ] || [ "$m" = fail ]; then
    row "stub_tree_${files}_files_time" "$s" s
  else
    row "stub_tree_${files}_files_time" "$s" s "$(paired_ratio 1 2) (target <= 1)"
  fi
  row "makeself_tree_${files}_files_time" "$m" s
else
  note "tree benchmark skipped (no $src or no makeself)"
fi

# 4. The stub's whole run with the demo installer as the installer over many tiny files in ten
#    packages, against tar -xf of the same tree; both sides with their removal, in turns, pinned
#    to six cores where there are that many.
demo_files=${SCALE_DEMO_FILES:-200000}
if [ "$demo_files" -gt 0 ]; then
  tree=$work/tree
  rm -rf "$tree"
  mkdir -p "$tree/installer"
  installer_files "$tree/installer"
  awk -v dir="$tree/files" -v n="$demo_files" 'BEGIN {
    for (d = 0; d < 10; d++) system("mkdir -p " dir "/p" d)
    for (i = 1; i <= n; i++) { p = dir "/p" (i % 10) "/f" i; printf "%09d\n", i > p; close(p) }
  }'
  packages=(--package 30000 Tamsel "$tree/installer")
  for d in 0 1 2 3 4 5 6 7 8 9; do packages+=(--package "$((d + 1))" "P$d" "$tree/files/p$d"); done
  "$arcbuild" -q "$work/demo.exe" --prefix "$stub" "${packages[@]}" >"$work/arcbuild.log" 2>&1 ||
    { cat "$work/arcbuild.log" >&2; note "packing failed"; exit 1; }
  chmod +x "$work/demo.exe"
  tar -cf "$work/demo.tar" -C "$tree" .
  rm -rf "$tree"
  cores=$(nproc)
  pin() { [ "$cores" -gt 6 ] && command -v taskset >/dev/null && taskset -cp 0-5 "$BASHPID" >/dev/null; }
  note "the demo installer over $demo_files files, against tar -xf, on $([ "$cores" -gt 6 ] && echo 6 || echo "$cores") cores"
  read -r s t <<<"$(pin; ALL_ROUNDS=1 best_interleaved "${SCALE_DEMO_ROUNDS:-5}" "demo|$work/demo.exe" \
    "tar|$work/demo.tar")"
  if [ "$s" = fail ] || [ "$t" = fail ]; then
    row "stub_demo_installer_${demo_files}_files_time" "$s" s
  else
    row "stub_demo_installer_${demo_files}_files_time" "$s" s "$(paired_ratio 1 2) (target <= 1.1)"
  fi
  row "tar_rm_demo_${demo_files}_files_time" "$t" s
  rm -f "$work/demo.exe" "$work/demo.tar"
fi

# 5. The builder's peak memory on one thread (target below 64 MiB); bench/parallel has the
#    peak on every core.
peak() { # out args...
  /usr/bin/time -f %M -o "$work/peak" "$arcbuild" -q -j 1 "$@" >/dev/null 2>&1 || { echo fail; return; }
  cat "$work/peak"
}
rm -rf "$work/tree" "$work/tmp" "$work"/pkg.*
mkdir -p "$work/big"
installer_files "$work/big"
seq -f 'line %.0f of the benchmark payload, compressible text' 1 5000000 | head -c 201326592 \
  >"$work/big/payload.txt"
row builder_peak_rss_192MiB_file "$(peak "$work/big.tsa" --package 30000 T "$work/big")" KiB \
  "(target < 65536)"
rm -rf "$work/big" "$work/big.tsa"
make_tree "$work/small" 20000 1
row builder_peak_rss_20000_files "$(peak "$work/small.tsa" --package 30000 T "$work/small")" KiB \
  "(target < 65536)"

# 6. What bzip2 cannot shrink is stored: a 1 MiB random file costs its header and no more.
mkdir -p "$work/random"
installer_files "$work/random"
"$arcbuild" -q "$work/base.tsa" --package 30000 T "$work/random" >/dev/null
head -c 1048576 /dev/urandom >"$work/random/random.bin"
"$arcbuild" -q "$work/random.tsa" --package 30000 T "$work/random" >/dev/null
row builder_1MiB_random_file_size $(($(stat -c %s "$work/random.tsa") - $(stat -c %s "$work/base.tsa"))) \
  bytes "(1048576 + its 285-byte header, up to 511 of alignment)"

# 7. The picture.
[ "$latest" = "$here/latest.dat" ] || exit 0
[ -f "$here/before.dat" ] || cp "$latest" "$here/before.dat"
if command -v gnuplot >/dev/null; then
  bash "$here/plot.sh" || note "gnuplot failed"
fi
