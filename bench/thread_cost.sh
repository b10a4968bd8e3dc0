#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The processor time of a compression and a restore with 1, 2, 4 and 8
# threads (huff_thread_cost), one process a run, the thread counts taken in
# turn in every round; prints each count's median CPU, wall and caller's
# thread time, and its CPU as a multiple of one thread's.
#
#   bench/thread_cost.sh <huff_thread_cost binary> <compress|decompress> <MB> <runs> FILE...
# THREADS="1 2 8" chooses the counts.
set -euo pipefail
# shellcheck source=median.sh
source "$(dirname "${BASH_SOURCE[0]}")/median.sh"
tool=${1:?usage: thread_cost.sh <huff_thread_cost> <compress|decompress> <MB> <runs> FILE...}
what=${2:?}
mb=${3:?}
runs=${4:?}
shift 4
threads=${THREADS:-1 2 4 8}
declare -A cpu wall caller
for ((r = 0; r < runs; r++)); do
  for t in $threads; do
    line=$("$tool" "$what" "$t" "$mb" "$@")
    read -r c w k < <(sed -E 's/.*cpu ([0-9.]+) ms, wall ([0-9.]+) ms, caller ([0-9.]+) ms.*/\1 \2 \3/' <<<"$line")
    cpu[$t]+="$c "
    wall[$t]+="$w "
    caller[$t]+="$k "
  done
done
# The median of a list of numbers separated by spaces.
median_of() { tr ' ' '\n' <<<"$1" | grep . | median; }
one=$(median_of "${cpu[${threads%% *}]}")
printf '%s, %s MB, %s rounds, load %s\n' "$what" "$mb" "$runs" "$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo ?)"
printf '%8s %10s %10s %10s %8s\n' threads 'cpu ms' 'wall ms' 'caller ms' 'cpu/1'
for t in $threads; do
  c=$(median_of "${cpu[$t]}")
  printf '%8s %10s %10s %10s %8.2f\n' "$t" "$c" "$(median_of "${wall[$t]}")" "$(median_of "${caller[$t]}")" \
    "$(awk -v a="$c" -v b="$one" 'BEGIN {print a / b}')"
done
