# Sourced by the bench scripts: copy_tree SRC DEST copies SRC's regular files, with their
# times, into DEST (made here). Names that differ only in case are refused by the builder (they
# would overwrite each other on install), so all but the first of each such group are left out.
copy_tree() {
  local src=$1 dest=$2
  mkdir "$dest"
  (cd "$src" && find . -type f -print0 | tar --null -T - -cf -) | tar -xf - -C "$dest"
  (cd "$dest" && find . -type f | sort | awk '{ k = tolower($0) } seen[k]++ { print }' |
    while IFS= read -r f; do rm -f "$f"; done)
}
