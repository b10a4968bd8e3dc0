#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The benchmarks: the codec's stages in memory (Google Benchmark), runs on a
# small file where starting the program is most of the time, then whole runs
# against other compressors, and against zstd in CPU time and on a machine
# kept busy by other processes.
#   bash bench/run.sh <build folder>
set -euo pipefail
build=${1:-build}
here=$(dirname "$0")
corpus=$(sed -n 's/^HUFF_CORPUS_DIR:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
# Without the larger corpus, the texts committed with the tests.
if [ -z "$corpus" ] || [ ! -d "$corpus" ]; then corpus=$here/../tests/corpus; fi

if [ -x "$build/bench/huff_bench" ]; then
  "$build/bench/huff_bench" --benchmark_min_time=0.5
else
  echo "note: $build/bench/huff_bench was not built (Google Benchmark missing?); codec benchmarks skipped" >&2
fi
echo
bash "$here/small.sh" "$build/huff" "" "${SMALL_ROUNDS:-20}"
echo
bash "$here/compare.sh" "$build/huff" "$corpus" "${RUNS:-5}"
echo
if [ -n "$corpus" ] && [ -d "$corpus" ]; then
  bash "$here/busy.sh" "$build/huff" "$corpus" "${RUNS:-5}" "${BUSY:-4}"
fi
