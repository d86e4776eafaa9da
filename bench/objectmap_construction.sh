#!/usr/bin/env bash
# Times the construction of one world from a large object map: writes an N x N x N map (a 2-cell
# PML shell, about 11.5 % of the cells for N = 100, dielectric inside) in each format, then builds the
# antenna world from it, with and without the probe read, under /usr/bin/time -v.
#
#   bench/objectmap_construction.sh [N] [formats]     default: 100 "v5 v7"
#
# Builds the benchmark (Release) in $BUILD_DIR, default build-objectmap-bench/, first. The files go
# to a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:-100}
formats=${2:-"v5 v7"}

build=${BUILD_DIR:-build-objectmap-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVREL_BUILD_BENCH=ON -DTAVREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target objectmap_bench >/dev/null
bench=$(realpath "$build")/bench/objectmap_bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf '%-6s %-12s %10s %12s %12s\n' format read seconds "peak MB" "file MB"
for f in $formats; do
  "$bench" write "map-$f.mat" "$f" "$n" 2>/dev/null
  size=$(( $(stat -c %s "map-$f.mat") / 1000000 ))
  for mode in --no-output with-probes; do
    arg=$([[ $mode == --no-output ]] && echo --no-output || true)
    /usr/bin/time -v "$bench" build "map-$f.mat" $arg >/dev/null 2>time.txt
    secs=$(sed -n 's/^construction: \([0-9.]*\) s.*/\1/p' time.txt)
    peak=$(( $(sed -n 's/.*Maximum resident set size (kbytes): //p' time.txt) / 1000 ))
    printf '%-6s %-12s %10s %12s %12s\n' "$f" "${mode#--}" "$secs" "$peak" "$size"
  done
done
