#!/usr/bin/env bash
# Installs the Debian packages the project needs. Quiet and quick when everything is already there;
# needs root (or sudo) only when something is missing.
#   bash scripts/install-deps.sh          everything: building, running, the tests and their tools
#   bash scripts/install-deps.sh --run    only what building tavrel and running a case need
#   bash scripts/install-deps.sh --mpi    what the MPI build (TAVREL_MPI) and its tests need
set -euo pipefail

# Building tavrel (its MAT-file reader uses zlib and HDF5; OpenMP comes with g++) and running it.
run_packages=(g++ cmake make pkg-config zlib1g-dev libhdf5-dev)
# The tests: libmatio writes fixtures and checks the reader, GoogleTest and Google Benchmark, the
# toolkit's Python (h5py reads the snapshot files, PIL writes the GIF animations; pip, venv and
# setuptools install it as a package), Octave for the MATLAB functions, clang and its OpenMP for
# fuzzing and the thread sanitizer; ParaView's readers check snapshots.xdmf (pvbatch, run under
# xvfb-run, which needs xauth).
test_packages=(
  clang libomp-dev libmatio-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3-numpy python3-scipy python3-matplotlib python3-pytest python3-h5py python3-pil
  python3-pip python3-venv python3-setuptools
  octave
  paraview python3-paraview xvfb xauth
)

# The MPI build: Open MPI's compiler wrappers, headers and mpirun; its tests compare files in
# Python (h5py reads the snapshots), and the configuration of the tests wants GoogleTest and
# libmatio.
mpi_packages=(libopenmpi-dev openmpi-bin)
mpi_test_packages=(python3-numpy python3-scipy python3-pytest python3-h5py libgtest-dev libgmock-dev
                   libmatio-dev)

case "${1:-}" in
  "") packages=("${run_packages[@]}" "${test_packages[@]}" "${mpi_packages[@]}") ;;
  --run) packages=("${run_packages[@]}") ;;
  --mpi) packages=("${run_packages[@]}" "${mpi_packages[@]}" "${mpi_test_packages[@]}") ;;
  *) echo "Usage: bash scripts/install-deps.sh [--run | --mpi]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq >/dev/null
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
