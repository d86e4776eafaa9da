#!/bin/bash
# The benchmark in one command, printed as Markdown on standard output:
#   - the machine, the date and its load;
#   - complete coupled runs of tavrel (bench/run.py --schedule both) on the N^3 antenna with
#     dielectric and Lorentz regions, then on the vacuum box, at N = 200 and 400, at 1, 8 and all
#     cores, each thread count twice: the spatial schedule (TAVREL_TIME_BLOCKING=0) and the
#     engine's choice, blocked where it pays (the variable unset). Columns: construction seconds
#     (the compact form of the maps, which a 400^3 case needs), time-loop MC/s, peak bytes per
#     cell, then the schedule asked for, the steps per block and rows per tile the run chose
#     ("-": it stepped spatially) and the bytes moved per cell update, estimated from the arrays'
#     layout (bench/update_bytes.py; this machine exposes no hardware counters: the run says
#     which it found);
#   - the structure-of-arrays reference loop and the memory bandwidth (bench/reference/run.sh),
#     at each N;
#   - the spatial schedule's bandwidth ceiling (the triad's GB/s / its bytes per update, in MC/s)
#     beside both schedules' MC/s (bench/goals.py --ceilings); the triad counts 24 B per element
#     and the hardware also fills the stored line, so a last column gives the ceiling at 4/3 of it;
#   - the peers on the vacuum box with their peak bytes per cell (bench/peers/run.sh), when
#     bench/setup.sh --peers installed them, at the sizes up to 200 only (--peers-n overrides):
#     at N = 400 openEMS takes about 185 s to build its operator and 7.2 GB, so its runs pass the
#     peers' limit of 300 s a run, and Meep's processes would need about 17 GB at 15 cores;
#   - the MPI build on the coupled case at the first N as P ranks x T threads with P x T = all
#     cores (bench/ranks.py), when Open MPI is installed;
#   - the goal ratios of this run (bench/goals.py), those of the blocked schedule included;
#   - with --largest, the largest N^3 antenna world that tavrel and each peer run within the
#     machine's memory (bench/largest_world.py; long: it runs tavrel near that size).
# Usage: bash bench/run-all.sh [STEPS]
#        bash bench/run-all.sh [--n 200,400] [--steps 300] [--repeat 1] [--peers-n LIST] [--no-mpi]
#                              [--largest]
# (defaults: N = 200 and 400, 300 time steps, one run per row; --n 20 --steps 10 checks the script
# fast).
set -euo pipefail
cd "$(dirname "$0")/.."
n=200,400
peers_n=""
steps=300
repeat=1
mpi=1
largest=0
while (($#)); do
  case $1 in
    --n) n=$2; shift 2 ;;
    --steps) steps=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --peers-n) peers_n=$2; shift 2 ;;
    --no-mpi) mpi=0; shift ;;
    --largest) largest=1; shift ;;
    [0-9]*) steps=$1; shift ;;
    *) echo "Usage: bash bench/run-all.sh [--n N,...] [--steps STEPS] [--repeat R]" \
            "[--peers-n N,...] [--no-mpi] [--largest]" >&2
       exit 2 ;;
  esac
done
all=$(nproc)
IFS=, read -ra sizes <<<"$n"
first=${sizes[0]}
# The peers run at the sizes up to 200 unless told otherwise (see the head of this script).
if [[ -z $peers_n ]]; then
  peers_n=$(for s in "${sizes[@]}"; do if ((s <= 200)); then echo "$s"; fi; done | paste -sd,)
fi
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
     "--n $n --steps $steps --repeat $repeat --peers-n ${peers_n:-none}\`."
# Hardware counters would give the bytes moved; without them (a virtual machine's usual case) the
# B/update columns are the estimate of bench/update_bytes.py.
counters="perf is not installed"
if command -v perf >/dev/null; then
  probe=$(perf stat -e cycles,cache-misses true 2>&1 || true)
  if [[ $probe == *"not supported"* || $probe != *cycles* ]]; then
    counters="perf stat exposes no hardware counters here (cycles, cache-misses: not supported)"
  else
    counters="perf stat exposes hardware counters here, which the tables do not read yet"
  fi
fi
echo "Bytes per cell update: estimated from the arrays' layout (bench/update_bytes.py); $counters."
echo
section "tavrel, coupled case (dielectric and Lorentz regions)" "$scratch/coupled.md" \
  "$python" bench/run.py --binary "$build/tavrel" --n "$n" --steps "$steps" --threads "$threads" \
  --repeat "$repeat" --compact --schedule both
section "tavrel, vacuum box" "$scratch/vacuum.md" \
  "$python" bench/run.py --binary "$build/tavrel" --n "$n" --steps "$steps" --threads "$threads" \
  --repeat "$repeat" --compact --schedule both --vacuum
for size in "${sizes[@]}"; do
  section "Structure-of-arrays reference loop and memory bandwidth, N = $size" \
    "$scratch/reference-$size.md" \
    bash bench/reference/run.sh --n "$size" --threads "$threads" --native
done
cat "$scratch"/reference-*.md >"$scratch/reference.md"
section "The spatial schedule's bandwidth ceiling: triad GB/s / its bytes per update" \
  "$scratch/ceilings.md" \
  "$python" bench/goals.py --ceilings --n "$n" --all "$all" --coupled "$scratch/coupled.md" \
  --vacuum "$scratch/vacuum.md" --peers /dev/null --reference "$scratch/reference.md"
if [[ -n $peers_n ]]; then
  section "Peers, vacuum box" "$scratch/peers.md" \
    bash bench/peers/run.sh --n "$peers_n" --steps "$steps" --threads "$threads"
else
  : >"$scratch/peers.md"
fi

if ((mpi)) && command -v mpirun >/dev/null; then
  mpi_build=build-bench-mpi
  cmake -S . -B "$mpi_build" -DCMAKE_BUILD_TYPE=Release -DTAVREL_BUILD_TESTS=OFF -DTAVREL_MPI=ON \
    >/dev/null
  cmake --build "$mpi_build" -j "$all" --target tavrel >&2
  "$python" bench/make_case.py "$first" "$steps" "$scratch/coupled.mat"
  # Every P that divides the cores, as long as each rank keeps at least 2 of the N planes.
  layouts=$(for p in $(seq 1 "$all"); do
              if ((all % p == 0 && 2 * p <= first)); then echo "${p}x$((all / p))"; fi
            done | paste -sd,)
  section "MPI build, coupled case, N = $first: P ranks x T threads = $all cores (mpirun --bind-to none)" \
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
"$python" bench/goals.py --n "$n" --peers-n "$peers_n" --all "$all" \
  --coupled "$scratch/coupled.md" --vacuum "$scratch/vacuum.md" --peers "$scratch/peers.md" \
  --reference "$scratch/reference.md" --ranks "$scratch/ranks.md"
echo
echo "Load after the run: $(cut -d' ' -f1-3 /proc/loadavg)."
