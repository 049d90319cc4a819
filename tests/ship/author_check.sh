#!/usr/bin/env bash
# The README's commands for package authors run as they stand. Its quick start and the command
# blocks of its section for package authors are taken from the README itself, in the order they
# stand, and run in one shell with -e and pipefail, so any command that fails (a pipeline's
# first part too) fails the check, naming the block. The quick start installs the build into a
# scratch home; the author section runs in an empty directory with that install on PATH. Then
# the `$ COMMAND` transcripts of the tools' sections are run in the quick start's directory and
# must print what the README shows (digests, dates and the stub's offset aside), and the
# README's figures of the stub's size and offset are held to the built stub.
# Usage: author_check.sh BUILD_DIR README
set -euo pipefail
build=$(cd "${1:?usage: author_check.sh BUILD_DIR README}" && pwd)
readme=${2:?usage: author_check.sh BUILD_DIR README}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The indented blocks of a section: from the heading to the next heading of its level. Each
# block gets a marker line, so that a failure names the block and its line in the README.
blocks() {
  awk -v head="$1" '
    $0 == head { on = 1; next }
    on && /^## / { on = 0 }
    !on { next }
    /^    / { if (!inblock) printf "echo \"== README line %d\" >&2\n", NR; inblock = 1
              sub(/^    /, ""); print; next }
    { inblock = 0 }' "$readme"
}
blocks "## Quick start for package authors" >"$work/quick.sh"
blocks "## For package authors" >"$work/author.sh"
for f in quick author; do
  [ -s "$work/$f.sh" ] || fail "no command blocks in the README's $f section"
done

run() { # DIR SCRIPT: runs SCRIPT in DIR with a clean environment; the output goes to $work/out
  # shellcheck disable=SC2016 # expanded by the inner shell
  (cd "$1" && env -i PATH="$work/home/.local/bin:/usr/bin:/bin" HOME="$work/home" \
    bash -c 'set -eo pipefail; make() { [ "$*" = build ]; }; . "$0"' "$2") >>"$work/out" 2>&1 ||
    {
      cat "$work/out"
      fail "a command of the README fails: the block after the last '== README line' above"
    }
}
# "make build" in the checkout is the build under test, so it stands for it.
mkdir -p "$work/checkout" "$work/home" "$work/here"
ln -s "$build" "$work/checkout/build"
run "$work/checkout" "$work/quick.sh"
pkg=$work/home/mypkg
[ -f "$pkg/try/app/myapp/doc/readme.txt" ] || fail "the quick start installed nothing"
[ -z "$(ls -A "$pkg/try/tmp")" ] || fail "the quick start's run left its directory behind"
grep -qF "setup.exe: OK" "$work/out" || fail "the quick start's checksum does not hold"
cmp -s "$readme" "$work/home/.local/share/doc/os2stub/README.md" ||
  fail "the installed README is not this README"

run "$work/here" "$work/author.sh"
for expected in "0.9.16: sufficient for this stub (0.9.14 or later)" "No errors in 6 files of setup.exe" \
  "1 file extracted into unpacked" "identical" "Done: 1 package(s) installed."; do
  grep -qF "$expected" "$work/out" || {
    cat "$work/out"
    fail "no \"$expected\""
  }
done
[ -f "$work/here/unpacked/doc/readme.txt" ] || fail "arcinspect -x extracted nothing"
[ -f "$work/here/try/installed/myapp/doc/readme.txt" ] || fail "the demo installer installed nothing"
[ -d "$work/here/try/tmp" ] || fail "the README's commands made no try/tmp"
[ -z "$(ls -A "$work/here/try/tmp")" ] || fail "the stub left its directory behind"

# The transcripts: `$ COMMAND` and the lines it prints, up to the next `$` or the block's end.
# They run in the quick start's directory, with what their examples name beside it.
stub=$work/home/.local/bin/os2stub
stubsize=$(stat -c %s "$stub")
PATH=$work/home/.local/bin:$PATH
(cd "$pkg" && mkexe TAMSEL.EXE 0.9.16 && mkdir -p old ru && mkexe old/TAMSEL.EXE 0.9.13 &&
  echo hi >ru/Привет.txt && printf 'install\n' >install.txt) >/dev/null
awk '
  /^    \$ / { if (cmd != "") printf "\036%s\037%s", cmd, out; cmd = substr($0, 7); out = ""; cont = /\\$/; next }
  cmd != "" && cont && /^    / { sub(/^ +/, " "); cmd = cmd "\n" $0; cont = /\\$/; next }
  cmd != "" && /^    / { out = out substr($0, 5) "\n"; next }
  cmd != "" { printf "\036%s\037%s", cmd, out; cmd = "" }' "$readme" >"$work/transcripts"
mask() { # the digests, the dates and times, the stub's offset
  sed -E 's/[0-9a-f]{56,64}/HEX/g; s/[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}/DATE/g
    s/(at offset )[0-9]+/\1N/g'
}
ran=0
while IFS= read -r -d $'\036' item || [ -n "$item" ]; do
  [ -n "$item" ] || continue
  cmd=${item%%$'\037'*}
  shown=${item#*$'\037'}
  case $cmd in arcbuild* | arcinspect* | exeinfo* | mkexe*) ;; *) continue ;; esac
  got=$(cd "$pkg" && LC_ALL=C.UTF-8 bash -c "$cmd" 2>&1) && rc=0 || rc=$?
  if [ -z "$shown" ]; then
    [ "$rc" = 0 ] || fail "\$ $cmd: exit status $rc: $got"
  else
    diff <(printf '%s\n' "${shown%$'\n'}" | mask) <(printf '%s\n' "$got" | mask) ||
      fail "\$ $cmd prints other lines than the README shows (above: < README, > now)"
  fi
  ran=$((ran + 1))
done <"$work/transcripts"
[ "$ran" -ge 7 ] || fail "only $ran transcripts of the tools found in the README"

# The stub's figures: its size in KiB and the offset of the archive behind it, within 5 %. They
# are the shipped stub's, the 64-bit one; a 32-bit build of the tree is not held to them.
if [ "$(od -An -tx1 -j4 -N1 "$stub" | tr -d ' ')" != 02 ]; then
  echo "the README's commands run as they stand ($ran transcripts match; the stub's figures" \
    "are not checked on this 32-bit build)"
  exit 0
fi
near() { # README_FIGURE BUILT_FIGURE WHAT
  if [ $(($1 * 100)) -lt $(($2 * 95)) ] || [ $(($1 * 100)) -gt $(($2 * 105)) ]; then
    fail "the README gives $3 as $1, the built stub has $2"
  fi
}
kib=$(grep -oE 'is about [0-9]+ KiB' "$readme" | head -n 1 | grep -oE '[0-9]+') ||
  fail "the README gives no size of the stub"
near "$kib" $((stubsize / 1024)) "the stub's size (KiB)"
offset=$(grep -oE 'carries an archive already \(at offset [0-9]+' "$readme" | grep -oE '[0-9]+$') ||
  fail "the README shows no offset of a stub's archive"
near "$offset" "$stubsize" "the offset of the archive in the shipped stub"
echo "the README's commands run as they stand ($ran transcripts match)"
