#!/usr/bin/env bash
# Takes the screenshots of the README's window section under a private Xvfb server:
# docs/please-wait.png and docs/error-box.png.
# Usage: tools/screenshots.sh [BUILD_DIR]   (the build must contain tests/pm/pm_x11_helper)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
helper=$build/tests/pm/pm_x11_helper
[ -x "$helper" ] || { echo "build $helper first" >&2; exit 1; }

work=$(mktemp -d)
exec 3>"$work/displayfd"
Xvfb -displayfd 3 -screen 0 1024x768x24 -br -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
trap 'kill $helperpid $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
helperpid=
for _ in $(seq 100); do [ -s "$work/displayfd" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/displayfd")
unset OS2STUB_NO_X11

# Crops the root window around a rectangle and paints the (black) desktop around the window
# a desktop blue, starting from the corner.
shot() { # WIDTH HEIGHT LEFT TOP FILE
  import -window root -crop "$1x$2+$3+$4" +repage png:- |
    convert png:- -fill '#3a6ea5' -draw 'color 0,0 floodfill' "$5"
}

# The please-wait window, with a margin of desktop around it.
"$helper" wait "$work/ready" "$work/go" &
helperpid=$!
for _ in $(seq 300); do [ -e "$work/ready" ] && break; sleep 0.02; done
shot 640 120 192 324 docs/please-wait.png
touch "$work/go"
wait $helperpid || true

# The error box with the stub's longest message, found by its title.
"$helper" box "No sufficient Tamsel was found on your system or in the archive to be able to install. Please install a recent Tamsel separately. Tamsel is available from https://tamsel.example.org/." >/dev/null &
helperpid=$!
id=
for _ in $(seq 300); do id=$(xdotool search --name "Tamsel: Error" 2>/dev/null | head -n1) && [ -n "$id" ] && break; sleep 0.02; done
sleep 0.2
eval "$(xdotool getwindowgeometry --shell "$id")"
shot $((WIDTH + 40)) $((HEIGHT + 40)) $((X - 20)) $((Y - 20)) docs/error-box.png
xdotool key --window "$id" Return
wait $helperpid || true
echo "wrote docs/please-wait.png and docs/error-box.png"
