#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fuzzes one target on one core.
#   fuzz/run.sh <build folder> <decode|roundtrip|differential|threads> [seconds] [libFuzzer options...]
# The build folder is configured with
#   cmake -S . -B <build> -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DHUFF_FUZZ=ON -DHUFF_TESTS=OFF -DHUFF_BENCH=OFF
# New inputs go to <build>/fuzz-work/<target>, failures to
# <build>/fuzz-artifacts/<target>/. The stored corpus in fuzz/corpus/<target>
# seeds the run and is not written to; copy a reproducer there (and fix the
# fault) when a run fails.
set -euo pipefail
build=${1:?build folder}
target=${2:?target}
seconds=${3:-600}
shift $(( $# < 3 ? $# : 3 ))
here=$(cd "$(dirname "$0")" && pwd)

case $target in
  decode) limits=(-malloc_limit_mb=16) ;;
  roundtrip) limits=(-malloc_limit_mb=64) ;;
  differential) limits=(-malloc_limit_mb=128 -max_len=8192) ;;
  threads) limits=(-malloc_limit_mb=128 -max_len=8192) ;;
  *) echo "unknown target: $target" >&2; exit 2 ;;
esac

work=$build/fuzz-work/$target
artifacts=$build/fuzz-artifacts/$target
mkdir -p "$work" "$artifacts"
exec "$build/fuzz/fuzz_$target" "$work" "$here/corpus/$target" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 "${limits[@]}" \
  -artifact_prefix="$artifacts/" -print_final_stats=1 "$@"
