#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, address and undefined-behaviour sanitizers) and fuzzes the
# input path for SECONDS (default 120), then checkpoints given to --resume for half as long, with
# JOBS workers (default: half the cores). The corpora grow in build-fuzz/corpus and
# build-fuzz/checkpoint-corpus; crashes land in build-fuzz/findings.
# Usage: bash scripts/fuzz.sh [SECONDS] [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
jobs=${2:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}

bash scripts/install-deps.sh
cmake -S . -B build-fuzz -DTAVREL_FUZZ=ON -DTAVREL_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target input_fuzz checkpoint_fuzz tavrel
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

# Checkpoints: a small case (with spectra, so that the seed holds their sums) and the checkpoint
# the program writes of it are the seed; each input is read into that case's worlds through the
# reading child, as a resumed run reads it.
mkdir -p checkpoint-corpus checkpoint-seeds checkpoint-case
( cd checkpoint-case
  /usr/bin/python3 ../../tests/mpi/make_case.py case.mat --te --steps 40 --spectra >/dev/null
  ASAN_OPTIONS=detect_leaks=0 ../tavrel --checkpoint-every 20 case.mat >/dev/null 2>&1
  cp checkpoint.h5 ../checkpoint-seeds/ )
rm -f fuzz-*.log
TAVREL_FUZZ_CASE="$PWD/checkpoint-case/case.mat" ./checkpoint_fuzz "$PWD/checkpoint-corpus" \
  "$PWD/checkpoint-seeds" -max_total_time="$(( seconds / 2 > 0 ? seconds / 2 : 1 ))" \
  -jobs="$jobs" -workers="$jobs" -rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=60 \
  -max_len=1048576 -artifact_prefix="$PWD/findings/checkpoint-" -print_final_stats=1 \
  >checkpoint-fuzz.log 2>&1 || true
grep -h -E "stat::number_of_executed_units|cov:" fuzz-*.log 2>/dev/null | tail -n 4 >&2 || true
if compgen -G "findings/*" >/dev/null; then
  echo "Fuzzing found inputs that fail; they are in build-fuzz/findings:" >&2
  ls -l findings >&2
  exit 1
fi
echo "Fuzzing: no findings in $seconds s and $(( seconds / 2 )) s with $jobs workers." >&2
