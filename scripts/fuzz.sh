#!/usr/bin/env bash
# Builds the libFuzzer target of the input path (clang, address and undefined-behaviour
# sanitizers) and fuzzes it for SECONDS (default 120) with JOBS workers (default: half the cores).
# The corpus grows in build-fuzz/corpus; crashes land in build-fuzz/findings.
# Usage: bash scripts/fuzz.sh [SECONDS] [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
jobs=${2:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}

bash scripts/install-deps.sh
cmake -S . -B build-fuzz -DTAVREL_FUZZ=ON -DTAVREL_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target input_fuzz
mkdir -p build-fuzz/corpus build-fuzz/seeds build-fuzz/findings
/usr/bin/python3 tests/fuzz/make_seeds.py build-fuzz/seeds

cd build-fuzz
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# Each worker's log goes to fuzz-N.log; a finding makes the run fail.
./input_fuzz corpus seeds -max_total_time="$seconds" -jobs="$jobs" -workers="$jobs" \
  -rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=20 -max_len=262144 \
  -artifact_prefix=findings/ -print_final_stats=1 >fuzz.log 2>&1 || true
grep -h -E "stat::number_of_executed_units|cov:" fuzz-*.log 2>/dev/null | tail -n 4 >&2 || true
if compgen -G "findings/*" >/dev/null; then
  echo "Fuzzing found inputs that fail; they are in build-fuzz/findings:" >&2
  ls -l findings >&2
  exit 1
fi
echo "Fuzzing: no findings in $seconds s with $jobs workers." >&2
