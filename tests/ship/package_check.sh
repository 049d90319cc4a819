#!/usr/bin/env bash
# `make package`: the os2stub package lists the installed files, os2stub-dbg the stub's debug
# file; both install with dpkg into a scratch root, and what they installed builds a package
# that runs as a user would run it. The README names the same packages as Depends.
# Usage: package_check.sh BUILD_DIR README
set -euo pipefail
build=${1:?usage: package_check.sh BUILD_DIR README}
readme=${2:?usage: package_check.sh BUILD_DIR README}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null
deb=$(ls "$work"/out/os2stub_*.deb)
dbg=$(ls "$work"/out/os2stub-dbg_*.deb)

listing=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in usr/bin/os2stub usr/bin/arcbuild usr/bin/arcinspect usr/bin/exeinfo usr/bin/mkexe \
  usr/libexec/os2stub/demo_installer usr/share/doc/os2stub/README.md \
  usr/share/doc/os2stub/copyright usr/share/doc/os2stub/changelog.Debian.gz \
  usr/share/man/man1/os2stub.1.gz usr/share/man/man1/arcbuild.1.gz \
  usr/share/man/man1/arcinspect.1.gz usr/share/man/man1/exeinfo.1.gz \
  usr/share/man/man1/mkexe.1.gz usr/share/man/man1/demo_installer.1.gz; do
  grep -qx "\./$f" <<<"$listing" || fail "the package lacks $f"
done
! grep -q '^\./usr/lib/debug/' <<<"$listing" || fail "the os2stub package carries debug files"
depends=$(dpkg-deb -f "$deb" Depends)
case $depends in *libx11* | *libinih*) fail "the package depends on $depends" ;; esac
# The README lists the dependencies as dpkg -I shows them; the versions may differ by release.
names() { tr ',' '\n' | sed -E 's/\(.*\)//; s/[[:space:]]//g' | grep . | sort; }
# shellcheck disable=SC2016 # the backquotes are the README's own
listed=$(tr '\n' ' ' <"$readme" | grep -oE '`dpkg -I` lists `[^`]*`' | sed -E 's/.*lists `//; s/`$//') ||
  fail "the README does not list the package's dependencies"
[ "$(names <<<"$listed")" = "$(names <<<"$depends")" ] ||
  fail "the README lists the dependencies as $listed, the package has $depends"

root=$work/root
mkdir -p "$root"/var/lib/dpkg/{info,updates,triggers}
: >"$root/var/lib/dpkg/status"
dpkg --root="$root" --force-depends --log=/dev/null -i "$deb" "$dbg" >/dev/null 2>&1 ||
  fail "dpkg could not install $deb and $dbg"
usr=$root/usr
id=$(readelf -n "$usr/bin/os2stub" 2>/dev/null | sed -n 's/.*Build ID: *//p')
[ -f "$usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] ||
  fail "os2stub-dbg holds no debug file for the stub's build id ${id:-(none)}"

# A package author's round: an installer and one package, built on the installed stub.
mkdir -p "$work"/{installer,app,tmp,downloads}
"$usr/bin/mkexe" "$work/installer/tamsel.exe" 0.9.16 >/dev/null
printf 'hello\r\n' >"$work/app/readme.txt"
"$usr/bin/arcbuild" "$work/downloads/setup.exe" --prefix "$usr/bin/os2stub" \
  --package 30000 Tamsel "$work/installer" --package 1 App "$work/app" >/dev/null
"$usr/bin/arcinspect" -t "$work/downloads/setup.exe" >/dev/null ||
  fail "arcinspect -t fails on the package it built"
chmod +x "$work/downloads/setup.exe"
: >"$work/os2user.ini"
(cd "$work/downloads" && env -i PATH="$PATH" HOME="$work" TMP="$work/tmp" \
  USER_INI="$work/os2user.ini" OS2_LX_LOADER="$usr/libexec/os2stub/demo_installer" \
  DEMO_TARGET="$work/installed" OS2_QUEUE_DIR="$work/queues" OS2STUB_NO_X11=1 \
  ./setup.exe >"$work/run.log" 2>&1) || true
[ "$(cat "$work/installed/app/readme.txt" 2>/dev/null)" = $'hello\r' ] ||
  fail "the package did not install its file: $(cat "$work/run.log")"
[ -z "$(ls -A "$work/tmp")" ] || fail "the run left files in its temporary directory"
echo "$(basename "$deb"): $(wc -l <<<"$listing") entries, depends: $depends"
