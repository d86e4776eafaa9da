#!/usr/bin/env bash
# Installs the two peer FDTD programs that bench/peers/run.sh compares against, from Debian's
# archive: Meep's MPI build with its Python module (it also runs as one plain process; the serial
# python3-meep conflicts with it), mpi4py (which that module imports but does not declare) and
# mpirun, and openEMS with its Python module.
# Optional: nothing else in the project needs these packages. Run as root.
set -euo pipefail

packages=(python3-meep-mpi-default python3-mpi4py openmpi-bin openems python3-openems)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "peers: all packages already installed" >&2
  exit 0
fi
echo "peers: installing ${missing[*]}" >&2
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
