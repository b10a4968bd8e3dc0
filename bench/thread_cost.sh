#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The processor time of a compression and a restore with 1, 2, 4 and 8
# threads (huff_thread_cost), one process a run, the thread counts (and the
# builds, when several are given) taken in turn in every round; prints each
# count's median CPU, wall and caller's thread time, page faults and
# voluntary context switches, and its CPU as a multiple of one thread's
# with the same build.
#
#   bench/thread_cost.sh <huff_thread_cost binary>[:<another>...] <compress|decompress> <MB> <runs> FILE...
# THREADS="1 2 8" chooses the counts.
set -euo pipefail
# shellcheck source=median.sh
source "$(dirname "${BASH_SOURCE[0]}")/median.sh"
tools=${1:?usage: thread_cost.sh <huff_thread_cost>[:<another>...] <compress|decompress> <MB> <runs> FILE...}
what=${2:?}
mb=${3:?}
runs=${4:?}
shift 4
threads=${THREADS:-1 2 4 8}
IFS=: read -r -a builds <<<"$tools"
declare -A cpu wall caller faults switches
load0=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo ?)
for ((r = 0; r < runs; r++)); do
  for b in "${!builds[@]}"; do
    for t in $threads; do
      line=$("${builds[$b]}" "$what" "$t" "$mb" "$@")
      read -r c w k f s < <(sed -E 's/.*cpu ([0-9.]+) ms, wall ([0-9.]+) ms, caller ([0-9.]+) ms, page faults ([0-9]+), context switches ([0-9]+).*/\1 \2 \3 \4 \5/' <<<"$line")
      cpu[$b,$t]+="$c "
      wall[$b,$t]+="$w "
      caller[$b,$t]+="$k "
      faults[$b,$t]+="$f "
      switches[$b,$t]+="$s "
    done
  done
done
# The median of a list of numbers separated by spaces.
median_of() { tr ' ' '\n' <<<"$1" | grep . | median; }
printf '%s, %s MB, %s rounds, load %s at the start, %s at the end\n' "$what" "$mb" "$runs" "$load0" \
  "$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo ?)"
for b in "${!builds[@]}"; do
  ((${#builds[@]} == 1)) || printf '%s\n' "${builds[$b]}"
  one=$(median_of "${cpu[$b,${threads%% *}]}")
  printf '%8s %10s %10s %10s %8s %8s %8s\n' threads 'cpu ms' 'wall ms' 'caller ms' faults waits 'cpu/1'
  for t in $threads; do
    c=$(median_of "${cpu[$b,$t]}")
    printf '%8s %10s %10s %10s %8s %8s %8.2f\n' "$t" "$c" "$(median_of "${wall[$b,$t]}")" \
      "$(median_of "${caller[$b,$t]}")" "$(median_of "${faults[$b,$t]}")" "$(median_of "${switches[$b,$t]}")" \
      "$(awk -v a="$c" -v b="$one" 'BEGIN {print a / b}')"
  done
done
