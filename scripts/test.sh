#!/usr/bin/env bash
# Set-up, build and the whole test suite. With --sanitize the build and the tests run under the
# address and undefined-behaviour sanitizers, with --tsan the multi-threaded sweep tests under the
# thread sanitizer (clang and its OpenMP runtime), each in its own build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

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
cmake -S . -B "$build" "${flags[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
if [[ "$build" != build-tsan ]]; then
  # The user's toolkit against the program just built.
  TAVREL="$build/tavrel" /usr/bin/python3 -m pytest -q -p no:cacheprovider tools/tests
fi
