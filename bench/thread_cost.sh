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
# THREADS="1 2 8" chooses the counts. PIN1="0 1" takes the one-thread runs
# on each of those processors in turn (taskset), one row each, and the
# multiples against the mean of their medians: where the cores are not
# alike (a virtual machine's often are not), a one-thread run that happens
# to land on the faster one makes every other count look dearer. WARM=R
# makes R calls a process and keeps the last R - 1 (no thread start or
# fresh page of the first call; the default, one call, keeps them).
set -euo pipefail
# shellcheck source=median.sh
source "$(dirname "${BASH_SOURCE[0]}")/median.sh"
tools=${1:?usage: thread_cost.sh <huff_thread_cost>[:<another>...] <compress|decompress> <MB> <runs> FILE...}
what=${2:?}
mb=${3:?}
runs=${4:?}
shift 4
threads=${THREADS:-1 2 4 8}
warm=${WARM:-1}
# The runs of a round: a thread count, with @core where it is pinned.
entries=()
for t in $threads; do
  if [[ $t == 1 && -n ${PIN1:-} ]]; then
    for c in $PIN1; do entries+=("1@$c"); done
  else
    entries+=("$t")
  fi
done
IFS=: read -r -a builds <<<"$tools"
declare -A cpu wall caller faults switches
load0=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo ?)
for ((r = 0; r < runs; r++)); do
  for b in "${!builds[@]}"; do
    for t in "${entries[@]}"; do
      pin=()
      [[ $t == *@* ]] && pin=(taskset -c "${t#*@}")
      out=$("${pin[@]}" "${builds[$b]}" -r "$warm" "$what" "${t%@*}" "$mb" "$@")
      ((warm == 1)) || out=$(tail -n +2 <<<"$out")
      while read -r c w k f s; do
        cpu[$b,$t]+="$c "
        wall[$b,$t]+="$w "
        caller[$b,$t]+="$k "
        faults[$b,$t]+="$f "
        switches[$b,$t]+="$s "
      done < <(sed -E 's/.*cpu ([0-9.]+) ms, wall ([0-9.]+) ms, caller ([0-9.]+) ms, page faults ([0-9]+), context switches ([0-9]+).*/\1 \2 \3 \4 \5/' <<<"$out")
    done
  done
done
# The median of a list of numbers separated by spaces.
median_of() { tr ' ' '\n' <<<"$1" | grep . | median; }
printf '%s, %s MB, %s rounds, load %s at the start, %s at the end\n' "$what" "$mb" "$runs" "$load0" \
  "$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo ?)"
for b in "${!builds[@]}"; do
  ((${#builds[@]} == 1)) || printf '%s\n' "${builds[$b]}"
  # The one-thread baseline: the mean of the one-thread rows' medians (the
  # first count's where there is no one-thread row).
  one=0
  ones=0
  for t in "${entries[@]}"; do
    [[ ${t%@*} == 1 ]] || continue
    one=$(awk -v a="$one" -v b="$(median_of "${cpu[$b,$t]}")" 'BEGIN {print a + b}')
    ones=$((ones + 1))
  done
  if ((ones == 0)); then one=$(median_of "${cpu[$b,${entries[0]}]}"); else one=$(awk -v a="$one" -v n="$ones" 'BEGIN {print a / n}'); fi
  printf '%8s %10s %10s %10s %8s %8s %8s\n' threads 'cpu ms' 'wall ms' 'caller ms' faults waits 'cpu/1'
  for t in "${entries[@]}"; do
    c=$(median_of "${cpu[$b,$t]}")
    printf '%8s %10s %10s %10s %8s %8s %8.2f\n' "$t" "$c" "$(median_of "${wall[$b,$t]}")" \
      "$(median_of "${caller[$b,$t]}")" "$(median_of "${faults[$b,$t]}")" "$(median_of "${switches[$b,$t]}")" \
      "$(awk -v a="$c" -v b="$one" 'BEGIN {print a / b}')"
  done
done
