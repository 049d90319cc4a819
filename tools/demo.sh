#!/usr/bin/env bash
# The demo: builds a package as a package author would (the stub with an archive appended by
# arcbuild: the installer's own package 30000 and three ordinary packages), then runs it as a
# user would, in demo-sandbox/ with its own temporary directory and user profile. The demo
# installer stands in for the real one: the platform starts it as the loader of the unpacked
# TAMSEL.EXE, and it installs the ordinary packages into demo-sandbox/user/installed.
# Usage: bash tools/demo.sh BUILD_DIR
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
stub=$build/stub/os2stub
arcbuild=$build/tools/arcbuild/arcbuild
mkexe=$build/tools/mkexe/mkexe
arcinspect=$build/tools/arcinspect/arcinspect
installer=$build/tools/demo/demo_installer
for tool in "$stub" "$arcbuild" "$mkexe" "$arcinspect" "$installer"; do
  [ -x "$tool" ] || { echo "demo: $tool is missing; run make build first" >&2; exit 1; }
done

sandbox=$root/demo-sandbox
rm -rf "$sandbox"
author=$sandbox/author
user=$sandbox/user
mkdir -p "$author"/{installer,app/bin,docs,samples} "$user"/{downloads,tmp}

step() { printf '\n== %s\n' "$*"; }

step "The package author prepares the installer and three packages"
"$mkexe" "$author/installer/tamsel.exe" 0.9.16 "Tamsel installer (demo)"
printf 'Tamsel runtime library (demo)\n' >"$author/installer/tsartl.dll"
printf 'Tamsel help (demo)\n' >"$author/installer/tamsel.hlp"
printf 'Tamsel messages (demo)\n' >"$author/installer/tamsel.tmf"
printf 'Demo application\r\n' >"$author/app/readme.txt"
printf '@echo Hello from the demo application\r\n' >"$author/app/bin/hello.cmd"
printf 'User guide of the demo application\r\n' >"$author/docs/guide.txt"
printf 'Release notes\r\n' >"$author/docs/changes.txt"
printf 'sample one\r\n' >"$author/samples/one.txt"
printf 'sample two\r\n' >"$author/samples/two.txt"
(cd "$author" && find . -type f | sort | sed 's|^\./|  |')

step "... and builds one executable: the stub with the archive appended"
package=$user/downloads/demopkg.exe
"$arcbuild" "$package" --prefix "$stub" \
  --package 30000 Tamsel "$author/installer" \
  --package 1 "Demo application" "$author/app" \
  --package 2 "Documentation" "$author/docs" \
  --package 3 "Samples" "$author/samples" --stored
chmod +x "$package"
echo "  $(basename "$package"): $(stat -c %s "$package") bytes ($(stat -c %s "$stub") of them the stub)"
needed=$(readelf -d "$stub" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | tr '\n' ' ')
echo "  the stub needs at run time: ${needed% } (Xlib is loaded only when a display is named)"

step "... lists what the package holds (arcinspect -l) ..."
"$arcinspect" -l "$package" | sed 's/^/  /'

step "... and tests every file of it without installing (arcinspect -t)"
"$arcinspect" -t "$package" | sed 's/^/  /'

step "A user without an installed Tamsel runs it"
: >"$user/os2user.ini"
set +e
(cd "$user/downloads" && env -i PATH="$PATH" HOME="$user" \
  TMP="$user/tmp" USER_INI="$user/os2user.ini" \
  OS2_LX_LOADER="$installer" DEMO_TARGET="$user/installed" \
  OS2_QUEUE_DIR="$user/queues" OS2STUB_NO_X11=1 \
  ./demopkg.exe 2>&1)
status=$?
set -e
echo "  (the stub exited with status $status, the installer's own result code)"

step "Afterwards"
left=$(ls -A "$user/tmp")
if [ -z "$left" ]; then
  echo "  the temporary directory $user/tmp is empty again: the unpacked installer files are gone"
else
  echo "  left in the temporary directory: $left"
  exit 1
fi
echo "  the installed packages stay in $user/installed"
