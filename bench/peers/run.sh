#!/usr/bin/env bash
# Runs the peer workload (an N^3 vacuum box with a 10-cell PML and a point source, stepped a fixed
# number of steps) in each peer FDTD program that is installed (bench/peers/setup.sh installs
# them) and prints a Markdown table of the seconds and million cell updates per second of the
# time stepping alone, and the peak resident memory per cell (of all its processes together), for
# each N and thread or process count.
#   Meep: 1 process runs plain, more run under mpirun (Meep does not thread its stepping).
#   openEMS: at 1 thread every engine is tried and the best shown; above 1 thread only the
#   multithreaded engine uses the threads, so only it is run.
# Usage: run.sh [--n 100,200] [--steps 300] [--threads 1,2,4,8,ALL]   (ALL = nproc)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
sizes=100,200
steps=300
threads=1,2,4,8,ALL
run_limit=300 # seconds; a run that takes longer is stopped and reported as such

while (($#)); do
  case $1 in
    --n) sizes=$2 ;;
    --steps) steps=$2 ;;
    --threads) threads=$2 ;;
    *) echo "usage: $0 [--n 100,200] [--steps 300] [--threads 1,2,4,8,ALL]" >&2; exit 2 ;;
  esac
  shift 2
done
IFS=, read -ra sizes <<<"$sizes"
IFS=, read -ra threads <<<"${threads//ALL/$(nproc)}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

have_meep=false have_openems=false
if "$python" -c 'import meep' >/dev/null 2>&1; then have_meep=true; else
  echo "peers: Meep's Python module is not installed; skipping Meep (bench/peers/setup.sh)" >&2; fi
if command -v openEMS >/dev/null && "$python" -c 'import CSXCAD' >/dev/null 2>&1; then
  have_openems=true; else
  echo "peers: openEMS or CSXCAD's Python module is not installed; skipping openEMS" >&2; fi

mpirun_flags=(--oversubscribe)
((EUID == 0)) && mpirun_flags+=(--allow-run-as-root)

# measure LOG COMMAND...: runs one case with a time limit, its output into LOG; on success sets
# loop_s and mcps from the `MCPS <v> LOOP_SECONDS <s>` line and peak_kb from the LOG.peak.* files
# (one per process, written by /usr/bin/time), otherwise returns 1.
measure() {
  local log=$1
  shift
  rm -f "$log".peak.*
  if ! timeout "$run_limit" "$@" >"$log.out" 2>"$log"; then
    echo "peers: failed or over ${run_limit} s: $* (last lines of its output follow)" >&2
    tail -n 5 "$log" >&2
    return 1
  fi
  read -r _ mcps _ loop_s <"$log.out"
  peak_kb=$(cat "$log".peak.* 2>/dev/null | awk '$1 ~ /^[0-9]+$/ { kb += $1 } END { print kb + 0 }')
}

# per_cell N: the peak memory of the last measure in bytes per cell of the N^3 box.
per_cell() { awk -v kb="$peak_kb" -v n="$1" 'BEGIN { printf "%.0f", kb * 1024 / (n * n * n) }'; }

row() { printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$@"; }

echo "peers: $(date -u '+%F %T UTC'); load: $(uptime | sed 's/.*load average: //'); $(nproc) cores" >&2
row system N threads/processes "loop s" MC/s "peak B/cell" notes
row --- ---: ---: ---: ---: ---: ---

for n in "${sizes[@]}"; do
  for t in "${threads[@]}"; do
    if $have_meep; then
      echo "peers: Meep N=$n P=$t" >&2
      log="$scratch/meep-$n-$t"
      if ((t == 1)); then
        launch=(/usr/bin/time -f %M -o "$log.peak.0" "$python")
        note="MPI build, one process without mpirun"
      else
        # Each process's peak into a file of its own: the peak is their sum.
        launch=(mpirun "${mpirun_flags[@]}" -np "$t" sh -c \
                '/usr/bin/time -f %M -o "$0.$OMPI_COMM_WORLD_RANK" "$@"' "$log.peak" "$python")
        note="mpirun -np $t"
      fi
      if measure "$log" "${launch[@]}" "$here/meep_box.py" --n "$n" --steps "$steps"
      then row Meep "$n" "$t" "$loop_s" "$mcps" "$(per_cell "$n")" "$note"
      else row Meep "$n" "$t" - - - "failed or over ${run_limit} s"; fi
    fi

    if $have_openems; then
      engines=(multithreaded)
      ((t == 1)) && engines=(basic sse sse-compressed multithreaded)
      best="" tried=()
      for engine in "${engines[@]}"; do
        echo "peers: openEMS N=$n T=$t engine=$engine" >&2
        log="$scratch/openems-$n-$t-$engine"
        if measure "$log" /usr/bin/time -f %M -o "$log.peak.0" "$python" "$here/openems_box.py" \
          --n "$n" --steps "$steps" --threads "$t" --engine "$engine"; then
          tried+=("$engine $mcps")
          if [[ -z $best ]] || awk -v a="$mcps" -v b="$best_mcps" 'BEGIN { exit !(a > b) }'; then
            best=$engine best_mcps=$mcps best_loop=$loop_s best_bytes=$(per_cell "$n")
          fi
        else
          tried+=("$engine failed")
        fi
      done
      if [[ -n $best ]]; then
        note="engine $best"
        ((${#tried[@]} > 1)) && note+=" (MC/s of each: $(IFS=,; echo "${tried[*]}" | sed 's/,/, /g'))"
        row openEMS "$n" "$t" "$best_loop" "$best_mcps" "$best_bytes" "$note"
      else
        row openEMS "$n" "$t" - - - "failed: ${tried[*]}"
      fi
    fi
  done
done
