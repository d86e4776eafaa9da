#!/bin/bash
# Set-up of the benchmark suite: the project's own build and test dependencies, and with --peers
# also the two peer FDTD programs from Debian's packages, which bench/run-all.sh then times on the
# same vacuum-box workload. Without --peers the comparison rows are left out.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
if [[ "${1:-}" == "--peers" ]]; then
  bash bench/peers/setup.sh
fi
