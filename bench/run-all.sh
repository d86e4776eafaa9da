#!/bin/bash
# The benchmark in one command, printed as Markdown on standard output:
#   - the machine, the date and its load;
#   - complete coupled runs of tavrel (bench/run.py) on the N^3 antenna with dielectric and Lorentz
#     regions, then on the vacuum box, at 1, 8 and all cores: construction seconds, time-loop MC/s
#     and peak bytes per cell;
#   - the structure-of-arrays reference loop and the memory bandwidth (bench/reference/run.sh);
#   - the peers on the vacuum box with their peak bytes per cell (bench/peers/run.sh), when
#     bench/setup.sh --peers installed them;
#   - the MPI build on the coupled case as P ranks x T threads with P x T = all cores
#     (bench/ranks.py), when Open MPI is installed;
#   - the goal ratios of this run (bench/goals.py);
#   - with --largest, the largest N^3 antenna world that tavrel and each peer run within the
#     machine's memory (bench/largest_world.py; long: it runs tavrel near that size).
# Usage: bash bench/run-all.sh [STEPS]
#        bash bench/run-all.sh [--n 200] [--steps 300] [--repeat 1] [--no-mpi] [--largest]
# (defaults: N = 200, 300 time steps, one run per row; --n 20 --steps 10 checks the script fast).
set -euo pipefail
cd "$(dirname "$0")/.."
n=200
steps=300
repeat=1
mpi=1
largest=0
while (($#)); do
  case $1 in
    --n) n=$2; shift 2 ;;
    --steps) steps=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --no-mpi) mpi=0; shift ;;
    --largest) largest=1; shift ;;
    [0-9]*) steps=$1; shift ;;
    *) echo "Usage: bash bench/run-all.sh [--n N] [--steps STEPS] [--repeat R] [--no-mpi]" \
            "[--largest]" >&2
       exit 2 ;;
  esac
done
all=$(nproc)
threads=$(printf '%s\n' 1 8 "$all" | sort -n -u | paste -sd,)
python=/usr/bin/python3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

bash bench/setup.sh >&2
build=build-bench-run
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$all" --target tavrel >&2

# section TITLE FILE COMMAND...: a heading, then the command's table, kept in FILE for the goals.
section() {
  local title=$1 file=$2
  shift 2
  echo "### $title"
  echo
  "$@" | tee "$file"
  echo
}

echo "## Run of $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "Machine: $(lscpu | sed -n 's/^Model name: *//p'), $all cores, $(free -g | awk '/^Mem:/ {print $2}') GB;" \
     "$(. /etc/os-release && echo "$PRETTY_NAME"); $(g++ --version | head -1)."
echo "Load before the run: $(cut -d' ' -f1-3 /proc/loadavg). Command: \`bash bench/run-all.sh" \
     "--n $n --steps $steps --repeat $repeat\`."
echo
section "tavrel, coupled case (dielectric and Lorentz regions)" "$scratch/coupled.md" \
  "$python" bench/run.py --binary "$build/tavrel" --n "$n" --steps "$steps" --threads "$threads" \
  --repeat "$repeat"
section "tavrel, vacuum box" "$scratch/vacuum.md" \
  "$python" bench/run.py --binary "$build/tavrel" --n "$n" --steps "$steps" --threads "$threads" \
  --repeat "$repeat" --vacuum
section "Structure-of-arrays reference loop and memory bandwidth" "$scratch/reference.md" \
  bash bench/reference/run.sh --n "$n" --threads "$threads" --native
section "Peers, vacuum box" "$scratch/peers.md" \
  bash bench/peers/run.sh --n "$n" --steps "$steps" --threads "$threads"

if ((mpi)) && command -v mpirun >/dev/null; then
  mpi_build=build-bench-mpi
  cmake -S . -B "$mpi_build" -DCMAKE_BUILD_TYPE=Release -DTAVREL_BUILD_TESTS=OFF -DTAVREL_MPI=ON \
    >/dev/null
  cmake --build "$mpi_build" -j "$all" --target tavrel >&2
  "$python" bench/make_case.py "$n" "$steps" "$scratch/coupled.mat"
  # Every P that divides the cores, as long as each rank keeps at least 2 of the N planes.
  layouts=$(for p in $(seq 1 "$all"); do
              if ((all % p == 0 && 2 * p <= n)); then echo "${p}x$((all / p))"; fi
            done | paste -sd,)
  section "MPI build, coupled case: P ranks x T threads = $all cores (mpirun --bind-to none)" \
    "$scratch/ranks.md" "$python" bench/ranks.py --binary "$mpi_build/tavrel" \
    --case "$scratch/coupled.mat" --layouts "$layouts" --repeat "$repeat"
  rm -f "$scratch/coupled.mat"
fi

if ((largest)); then
  echo "### The largest N^3 antenna world within the machine's memory"
  echo
  "$python" bench/largest_world.py --binary "$build/tavrel"
  echo
fi

echo "### Against the goals (ratios in this run)"
echo
"$python" bench/goals.py --n "$n" --all "$all" --coupled "$scratch/coupled.md" \
  --vacuum "$scratch/vacuum.md" --peers "$scratch/peers.md" --reference "$scratch/reference.md" \
  --ranks "$scratch/ranks.md"
echo
echo "Load after the run: $(cut -d' ' -f1-3 /proc/loadavg)."
