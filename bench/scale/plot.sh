#!/usr/bin/env bash
# Draws bench/scaling.png from bench/scale/before.dat and bench/scale/latest.dat: wall time
# against the number of files, log-log, the stub against tar -x + rm -rf. Layouts: 1 (one
# directory), 100 (100 directories, grouped), alt100 (100 directories, alternating).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
before=$here/before.dat
latest=$here/latest.dat
stub() { # file layout label style
  printf '"%s" using (strcol(1) eq "%s" ? $2 : 1/0):3 with linespoints %s title "%s"' "$1" "$2" "$4" "$3"
}
tar() { # layout label style
  printf '"%s" using (strcol(1) eq "%s" ? $2 : 1/0):4 with linespoints %s title "%s"' "$latest" "$1" "$3" "$2"
}
gnuplot <<EOF_PLOT
set terminal pngcairo size 900,600
set output "$here/../scaling.png"
set logscale xy
set xrange [700:30000]
set xlabel "files in the package (10 bytes each)"
set ylabel "wall time of the whole run, seconds"
set key top left Left reverse font ",9"
set grid
set title "Extraction at scale: the stub against tar -x + rm -rf"
plot $(stub "$before" 1 "stub, one directory (before)" "lt 1 dt 2"), \
     $(stub "$before" 100 "stub, 100 directories (before)" "lt 2 dt 2"), \
     $(stub "$before" alt100 "stub, 100 directories alternating (before)" "lt 6 dt 2"), \
     $(stub "$latest" 1 "stub, one directory (latest)" "lt 1 lw 2"), \
     $(stub "$latest" 100 "stub, 100 directories grouped (latest)" "lt 2 lw 2"), \
     $(stub "$latest" alt100 "stub, 100 directories alternating (latest)" "lt 6 lw 2"), \
     $(tar 1 "tar -x + rm -rf, one directory" "lt 3"), \
     $(tar 100 "tar -x + rm -rf, 100 directories grouped" "lt 4"), \
     $(tar alt100 "tar -x + rm -rf, 100 directories alternating" "lt 7")
EOF_PLOT
