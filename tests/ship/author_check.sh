#!/usr/bin/env bash
# The README's section for package authors works from an install tree alone: its commands,
# taken from the installed README in the order they stand, are run in an empty directory with
# nothing but the installed programs on PATH, and build, list, test, extract and run a package.
# Usage: author_check.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: author_check.sh BUILD_DIR}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
prefix=$(mktemp -d)
work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

readme=$prefix/share/doc/os2stub/README.md
sed -n '/^## For package authors/,/^\*\*What the user sees/p' "$readme" |
  awk '/^    /{ sub(/^    /, ""); print }' >"$work/commands.sh"
[ -s "$work/commands.sh" ] || fail "no commands in the README's author section"
mkdir "$work/here"
(cd "$work/here" && env -i PATH="$prefix/bin:/usr/bin:/bin" HOME="$work" \
  bash -e "$work/commands.sh") >"$work/out" 2>&1 || { cat "$work/out"; fail "the commands fail"; }

for expected in "0.9.16: sufficient for this stub (0.9.14 or later)" "No errors in 6 files of setup.exe" \
  "1 file extracted into unpacked" "identical" "Done: 1 package(s) installed."; do
  grep -qF "$expected" "$work/out" || { cat "$work/out"; fail "no \"$expected\""; }
done
[ -f "$work/here/unpacked/doc/readme.txt" ] || fail "arcinspect -x extracted nothing"
[ -f "$work/here/try/installed/myapp/doc/readme.txt" ] || fail "the demo installer installed nothing"
[ -d "$work/here/try/tmp" ] || fail "the README's commands made no try/tmp"
[ -z "$(ls -A "$work/here/try/tmp")" ] || fail "the stub left its directory behind"
echo "the README's author section runs from the install tree"
