#!/bin/bash
# Every figure of bench/RESULTS.md in one command, printed as Markdown on standard output:
#   - the machine, the date and its load;
#   - complete coupled runs of tavrel (bench/run.py): N = 100 and 200 with dielectric and Lorentz
#     regions, then the vacuum box, at 1, 2, 4, 8 and all cores; construction seconds, time-loop
#     MC/s and peak bytes per cell; the vacuum box once more with the antenna on its cell objects;
#   - the structure-of-arrays reference loop and the memory bandwidth (bench/reference/run.sh);
#   - the peers on the vacuum box (bench/peers/run.sh), when bench/setup.sh --peers installed them.
# Usage: bash bench/run-all.sh [STEPS]   (default 300 time steps)
set -euo pipefail
cd "$(dirname "$0")/.."
steps=${1:-300}
all=$(nproc)

bash bench/setup.sh >&2
build=build-bench-run
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$all" --target tavrel >&2

echo "## Run of $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "Machine: $(lscpu | sed -n 's/^Model name: *//p'), $all cores, $(free -g | awk '/^Mem:/ {print $2}') GB;" \
     "$(. /etc/os-release && echo "$PRETTY_NAME"); $(g++ --version | head -1)."
echo "Load before the run: $(cut -d' ' -f1-3 /proc/loadavg). Command: \`bash bench/run-all.sh $steps\`."
echo
echo "### tavrel, coupled run with dielectric and Lorentz regions"
echo
/usr/bin/python3 bench/run.py --binary "$build/tavrel" --n 100,200 --steps "$steps" \
  --threads "1,2,4,8,$all" --repeat 2
echo
echo "### tavrel, vacuum box"
echo
/usr/bin/python3 bench/run.py --binary "$build/tavrel" --n 100,200 --steps "$steps" \
  --threads "1,4,8,$all" --vacuum
echo
echo "### tavrel, vacuum box, antenna on its cell objects (TAVREL_OBJECT_SWEEPS=1)"
echo
/usr/bin/python3 bench/run.py --binary "$build/tavrel" --n 200 --steps "$steps" \
  --threads "1,8,$all" --vacuum --objects
echo
echo "### Structure-of-arrays reference loop and memory bandwidth"
echo
bash bench/reference/run.sh --n 200 --threads "1,8,$all" --native
echo
echo "### Peers, vacuum box"
echo
bash bench/peers/run.sh --n 100,200 --steps "$steps" --threads "1,4,8,$all"
echo
echo "Load after the run: $(cut -d' ' -f1-3 /proc/loadavg)."
