#!/usr/bin/env bash
# Set-up, build and the whole test suite. With --sanitize the build and the tests run under the
# address and undefined-behaviour sanitizers, with --tsan the multi-threaded sweep tests under the
# thread sanitizer (clang and its OpenMP runtime), each in its own build folder.
#
# The toolkit's suite runs three times in the plain build: as it is, then with numpy's AVX-512
# kernels off, then with its AVX2 and FMA3 kernels (and glibc's FMA and AVX2 libm variants) off as
# well. numpy and glibc choose those kernels by the processor, so the second and third runs give
# here the last bits that a machine without AVX-512, or without AVX2, computes; a setting whose
# kernels this processor does not have is the first run again and is left out. Under --sanitize
# the suite runs once: the settings touch the Python side only, which the sanitizers do not.
#
# The plain run ends with the tests of the MPI build (build-mpi, TAVREL_MPI=ON: the program split
# among ranks under mpirun against one process); --mpi runs those alone.
set -euo pipefail
cd "$(dirname "$0")/.."

mpi_tests() {
  bash scripts/install-deps.sh --mpi
  cmake -S . -B build-mpi -DCMAKE_BUILD_TYPE=Release -DTAVREL_MPI=ON -DTAVREL_BUILD_TESTS=ON \
    >/dev/null
  cmake --build build-mpi -j "$(nproc)" --target tavrel
  ctest --test-dir build-mpi --output-on-failure -R '^mpi\.'
}
if [[ "${1:-}" == "--mpi" ]]; then
  mpi_tests
  exit 0
fi

build=build
flags=(-DCMAKE_BUILD_TYPE=Release)
if [[ "${1:-}" == "--sanitize" ]]; then
  build=build-sanitize
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVREL_SANITIZE=ON)
elif [[ "${1:-}" == "--tsan" ]]; then
  build=build-tsan
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVREL_TSAN=ON -DCMAKE_C_COMPILER=clang
         -DCMAKE_CXX_COMPILER=clang++)
  export TSAN_OPTIONS="halt_on_error=1 suppressions=$(pwd)/tests/sanitizers/tsan.supp"
fi

bash scripts/install-deps.sh
cmake -S . -B "$build" "${flags[@]}" -DTAVREL_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
if [[ "$build" == build-tsan ]]; then
  exit 0
fi

# The user's toolkit against the program just built.
toolkit() {
  TAVREL="$build/tavrel" /usr/bin/python3 -m pytest -q -p no:cacheprovider tools/tests
}
toolkit
if [[ "$build" != build ]]; then
  exit 0
fi

# The numpy features among the arguments that this processor has and numpy dispatches to (numpy
# refuses to turn off one it does not know).
present() {
  /usr/bin/python3 - "$@" <<'PY'
import sys
try:
    from numpy.core._multiarray_umath import __cpu_dispatch__, __cpu_features__
except ImportError:
    from numpy._core._multiarray_umath import __cpu_dispatch__, __cpu_features__
print(" ".join(n for n in sys.argv[1:] if n in __cpu_dispatch__ and __cpu_features__.get(n)))
PY
}
avx512=(AVX512F AVX512CD AVX512_KNL AVX512_KNM AVX512_SKX AVX512_CLX AVX512_CNL AVX512_ICL
        AVX512_SPR)
no_avx512=$(present "${avx512[@]}")
no_avx2=$(present AVX2 FMA3 "${avx512[@]}")

if [[ -n "$no_avx512" ]]; then
  echo "The toolkit's suite with NPY_DISABLE_CPU_FEATURES=\"$no_avx512\":" >&2
  NPY_DISABLE_CPU_FEATURES="$no_avx512" toolkit
fi
if [[ -n "$no_avx2" && "$no_avx2" != "$no_avx512" ]]; then
  echo "The toolkit's suite with NPY_DISABLE_CPU_FEATURES=\"$no_avx2\"" \
       "and GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA,-FMA4:" >&2
  NPY_DISABLE_CPU_FEATURES="$no_avx2" GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA,-FMA4 toolkit
fi
mpi_tests
