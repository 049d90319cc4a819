#!/usr/bin/env bash
# Tries the README's two commands as a new user would: builds a minimal Debian root of the
# running release with debootstrap (minbase, plus git and make), clones this tree's committed
# HEAD into it, and runs `make demo` and then `make test` there, each in a chroot. Prints each
# command's result, its time and the disk the build directories use; exits 1 when either fails.
# Slow (about 15 minutes) and needs root and the network, so it is run by hand: before a
# release and after a change to tools/deps.sh. The root is removed at the end unless --keep.
# Usage: sudo bash tools/fresh_root.sh [--keep] [ROOT_DIR]
#   MIRROR=URL overrides the package archive, which is otherwise the one that apt uses here.
set -uo pipefail

keep=0
if [ "${1:-}" = --keep ]; then
  keep=1
  shift
fi
root=${1:-/var/tmp/os2stub-fresh-root}
here=$(cd "$(dirname "$0")/.." && pwd)

die() {
  echo "fresh_root: $*" >&2
  exit 2
}
[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap and chroot)"
command -v debootstrap >/dev/null || die "needs debootstrap (apt-get install debootstrap)"
[ -e "$root" ] && die "$root exists; remove it or name another directory"

# shellcheck disable=SC1091
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || die "cannot tell the running release from /etc/os-release"

# The archive that serves the release itself (not -updates or -security), from apt's own
# sources: one-line entries in sources.list and deb822 entries in sources.list.d/*.sources.
mirrorFromApt() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -E 's/\[[^]]*\]//' "$f" | awk -v s="$codename" '$1 == "deb" && $3 == s { print $2; exit }'
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v s="$codename" 'BEGIN { RS = ""; FS = "\n" }
      { uri = ""; ok = 0; deb = 0
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^URIs:/) { split($i, a, /[ \t]+/); uri = a[2] }
          if ($i ~ /^Types:/ && $i ~ /[ \t]deb([ \t]|$)/) deb = 1
          if ($i ~ /^Suites:/) { n = split($i, a, /[ \t]+/); for (j = 2; j <= n; j++) if (a[j] == s) ok = 1 }
        }
        if (deb && ok && uri != "") { print uri; exit } }' "$f"
  done
}
mirror=${MIRROR:-$(mirrorFromApt | head -n 1)}
[ -n "$mirror" ] || die "no apt source for $codename found; set MIRROR=URL"

mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}"
  done
  mounted=()
  if [ "$keep" -eq 1 ]; then
    echo "fresh_root: root kept in $root"
  else
    rm -rf --one-file-system "$root"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mountInto() { # TYPE-OR---bind SOURCE TARGET
  mkdir -p "$root$3"
  if [ "$1" = --bind ]; then mount --bind "$2" "$root$3"; else mount -t "$1" "$2" "$root$3"; fi &&
    mounted+=("$root$3")
}

seconds() { date +%s; }
elapsed() { local s=$1; printf '%d min %02d s' $((s / 60)) $((s % 60)); }

# The logs outlive the root, beside it.
logs=$root.logs
mkdir -p "$logs" || die "cannot make $logs"
log=$logs/debootstrap.log
echo "fresh_root: debootstrap $codename (minbase, git, make) into $root; log in $log"
start=$(seconds)
if ! debootstrap --variant=minbase --include=git,make "$codename" "$root" "$mirror" >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  die "debootstrap failed; see $log"
fi
echo "fresh_root: root ready in $(elapsed $(($(seconds) - start)))"

cp /etc/resolv.conf "$root/etc/resolv.conf"
chmod 1777 "$root/tmp"
mountInto proc proc /proc &&
  mountInto sysfs sysfs /sys &&
  mountInto --bind /dev /dev &&
  mountInto --bind /dev/pts /dev/pts &&
  mountInto tmpfs tmpfs /dev/shm || die "mounting into the root failed"

# The committed HEAD, as a clone from the project's repository would give it.
head=$(git -C "$here" rev-parse HEAD)
git -C "$here" diff --quiet HEAD 2>/dev/null ||
  echo "fresh_root: note: uncommitted changes in $here are not part of the test"
git clone --quiet --no-hardlinks "$here" "$root/root/os2stub" &&
  git -C "$root/root/os2stub" checkout --quiet --detach "$head" || die "cloning the tree failed"
echo "fresh_root: tree at $(git -C "$here" log -1 --format='%h %s' "$head")"

inRoot() {
  chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 TERM=dumb JOBS="${JOBS:-$(nproc)}" \
    bash -c "cd /root/os2stub && $*"
}

results=()
status=0
usrBefore=$(du -sm "$root/usr" | cut -f1)
for target in demo test; do
  out=$logs/make-$target.log
  echo "fresh_root: make $target (output in $out)"
  start=$(seconds)
  inRoot "make $target" >"$out" 2>&1
  rc=$?
  took=$(elapsed $(($(seconds) - start)))
  # The first command installs the packages; its apt log was last written when apt finished.
  deps=$root/root/os2stub/build/deps.log
  if [ "$target" = demo ] && [ -f "$deps" ]; then
    took="$took, apt $(elapsed $(($(stat -c %Y "$deps") - start))) of it"
  fi
  if [ "$rc" -eq 0 ]; then
    results+=("make $target: PASS in $took")
  else
    status=1
    results+=("make $target: FAIL (exit $rc) in $took")
    echo "---- last lines of make $target ----"
    tail -n 40 "$out"
  fi
  # The summary of `make test` names the phases and any failed tests.
  [ "$target" = test ] && sed -n '/==== Summary/,$p' "$out"
done

echo
echo "==================== fresh root: $codename, tree $(git -C "$here" rev-parse --short "$head") ===================="
printf '%s\n' "${results[@]}"
echo "disk: the installed packages $(($(du -sm "$root/usr" | cut -f1) - usrBefore)) MB in /usr"
for d in "$root"/root/os2stub/build*/; do
  [ -d "$d" ] && echo "disk: $(basename "$d") $(du -sh "$d" | cut -f1)"
done
echo "disk: the whole root $(du -sh --one-file-system "$root" | cut -f1)"
exit $status
