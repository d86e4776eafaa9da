#!/usr/bin/env bash
# Set-up, build, and a run of the bundled example in a scratch folder (printed at the end). Installs
# only what building and running need (no test packages) and builds only the program, in
# build-example/.
# Usage: bash scripts/run-example.sh [case.mat]   (default: examples/basic/basic.mat)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
case_file=$(realpath "${1:-examples/basic/basic.mat}")

bash scripts/install-deps.sh --run
cmake -S . -B build-example -DCMAKE_BUILD_TYPE=Release -DTAVREL_BUILD_TESTS=OFF >/dev/null
cmake --build build-example -j "$(nproc)" --target tavrel

scratch=$(mktemp -d /tmp/tavrel-example-XXXXXX)
cd "$scratch"
"$root/build-example/tavrel" "$case_file"
echo "Output files in $scratch:" >&2
ls -l "$scratch"/*.out >&2
