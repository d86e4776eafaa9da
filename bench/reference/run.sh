#!/bin/bash
# Builds the structure-of-arrays reference loop and prints its figures as a Markdown table: per
# thread count the two-sweep and the fused loop, and the triad bandwidth of the machine beside them.
#
#   bench/reference/run.sh [--n 200] [--steps 100] [--threads 1,8,ALL] [--repeat 3]
#                          [--build DIR] [--native]
#
# --threads  comma-separated thread counts; ALL is every processor (nproc).
# --repeat   each loop is timed that many times and the fastest run is reported (a run makes
#            fewer, with a note on standard error, rather than take more than 50 s).
# --build    build folder (default: a scratch folder, removed at the end).
# --native   also build with -march=native (into DIR-native) and add its rows.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
n=200
steps=100
threads="1,8,ALL"
repeat=3
build=""
native=0

while [[ $# -gt 0 ]]; do
    case "$1" in
        --n | --steps | --threads | --repeat | --build)
            [[ $# -ge 2 ]] || { echo "Option $1 needs a value. Exiting..." >&2; exit 1; }
            case "$1" in
                --n) n="$2" ;;
                --steps) steps="$2" ;;
                --threads) threads="$2" ;;
                --repeat) repeat="$2" ;;
                --build) build="$2" ;;
            esac
            shift 2
            ;;
        --native) native=1; shift ;;
        *) echo "Unknown option \"$1\" (see the head of $0). Exiting..." >&2; exit 1 ;;
    esac
done

if [[ -z "$build" ]]; then
    build="$(mktemp -d)"
    trap 'rm -rf -- "$build" "$build-native"' EXIT
fi

configure_and_build() {  # folder, extra cmake arguments...
    local folder="$1"
    shift
    cmake -S "$here" -B "$folder" -DCMAKE_BUILD_TYPE=Release "$@" >&2
    cmake --build "$folder" >&2
}

configure_and_build "$build" -DYEE_REFERENCE_NATIVE=OFF
builds=("$build/yee_reference|")
if [[ $native -eq 1 ]]; then
    configure_and_build "$build-native" -DYEE_REFERENCE_NATIVE=ON
    builds+=("$build-native/yee_reference|, -march=native")
fi

# Runs the program with T threads; stops the script with its output if it fails.
run_reference() {  # threads, binary, arguments...
    local count="$1" binary="$2" output
    shift 2
    if ! output="$(OMP_NUM_THREADS="$count" "$binary" "$@")"; then
        echo "$output" >&2
        echo "$binary $* failed with $count threads. Exiting..." >&2
        exit 1
    fi
    echo "$output"
}

echo "| loop | N | threads | MC/s | bytes per update | GB/s |"
echo "| --- | ---: | ---: | ---: | ---: | ---: |"
IFS=',' read -ra counts <<<"$threads"
for count in "${counts[@]}"; do
    [[ "$count" == "ALL" ]] && count="$(nproc)"
    for entry in "${builds[@]}"; do
        binary="${entry%%|*}"
        label="${entry#*|}"
        run_reference "$count" "$binary" --n "$n" --steps "$steps" --repeat "$repeat" |
            awk -v label="$label" '$1 == "variant" {
                name = ($2 == "two_sweeps") ? "two sweeps" : $2
                printf "| %s%s | %s | %s | %s | %s | %s |\n", name, label, $6, $4, $12, $14, $16
            }'
    done
    run_reference "$count" "${builds[0]%%|*}" --triad |
        awk '$1 == "triad" { printf "| triad, 3 x 2^25 doubles | | %s | | 24 | %s |\n", $3, $5 }'
done
