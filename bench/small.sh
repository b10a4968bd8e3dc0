#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Per-run times on a small file, where starting the program is most of the
# work: huff against zstd, gzip and cat, each run many times in a loop, the
# tools taken in turn so that a change in the machine's load falls on all of
# them alike. Prints a Markdown table of medians in milliseconds per run.
#
#   bench/small.sh <huff binary> [input file] [rounds]
#
# The input defaults to the first 1,000 bytes of a generated text. Each round
# runs every command `batch` times (BATCH, default 10) and takes the mean.
set -euo pipefail
# shellcheck source=median.sh
source "$(dirname "${BASH_SOURCE[0]}")/median.sh"
huff=$(realpath "${1:?usage: small.sh <huff binary> [input file] [rounds]}")
input=${2:-}
rounds=${3:-20}
batch=${BATCH:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

if [ -n "$input" ]; then
  cp "$input" s
else
  awk 'BEGIN { srand(7); n = split("the of and to in a is that for it as was with be by on not he this are or", w, " ");
               for (l = 0; l < 200; l++) { s = int(rand() * 99999); for (i = 0; i < 9; i++) s = s " " w[1 + int(rand() * n)]; print s "." } }' |
    head -c 1000 >s
fi
bytes=$(stat -c %s s)

have() { command -v "$1" >/dev/null; }
labels=() cmds=()
add() { labels+=("$1") cmds+=("$2"); }
add "huff x (start and exit)" "'$huff' x"
have zstd && add "zstd -V" "zstd -V"
add "huff a" "'$huff' a s s.huf"
have zstd && add "zstd -1" "zstd -1 -q -f s -o s.zst"
have gzip && add "gzip -1" "gzip -1 -c s > s.gz"
add "cat" "cat s > s.copy"
# The archives to restore, and the restores.
"$huff" a s s.huf >/dev/null
have zstd && zstd -1 -q -f s -o s.zst
have gzip && gzip -1 -c s >s.gz
add "huff d" "'$huff' d s.huf s.out"
have zstd && add "zstd -d" "zstd -d -q -f s.zst -o s.zout"
have gzip && add "gzip -d" "gzip -d -c s.gz > s.gout"
for t in zstd gzip; do have "$t" || echo "note: $t is not installed; skipped" >&2; done

# The clock is bash 5's EPOCHREALTIME (µs), read without starting a process.

for ((i = 0; i < ${#cmds[@]}; i++)); do eval "${cmds[i]}" >/dev/null 2>&1 || true; done  # warm up
for ((r = 0; r < rounds; r++)); do
  for ((i = 0; i < ${#cmds[@]}; i++)); do
    t0=${EPOCHREALTIME/[.,]/}
    for ((b = 0; b < batch; b++)); do eval "${cmds[i]}" >/dev/null 2>&1 || true; done
    t1=${EPOCHREALTIME/[.,]/}
    echo $(((t1 - t0) / batch)) >>"t.$i"
  done
done
cmp -s s s.out || { echo "error: huff did not restore the small file" >&2; exit 1; }

echo "Small file, $bytes bytes: $((rounds * batch)) runs of each, in turns; ms per run (median of $rounds means of $batch)"
echo
echo "| command | ms per run | time / cat |"
echo "|---|---:|---:|"
declare -A med
for ((i = 0; i < ${#cmds[@]}; i++)); do med[${labels[i]}]=$(median <"t.$i"); done
for ((i = 0; i < ${#cmds[@]}; i++)); do
  awk -v l="${labels[i]}" -v t="${med[${labels[i]}]}" -v c="${med[cat]}" 'BEGIN { printf "| %s | %.2f | %.2f |\n", l, t / 1000, t / c }'
done
if have zstd; then
  echo
  awk -v a="${med[huff a]}" -v za="${med[zstd -1]}" -v d="${med[huff d]}" -v zd="${med[zstd -d]}" \
    'BEGIN { printf "huff a / zstd -1: %.2f; huff d / zstd -d: %.2f\n", a / za, d / zd }'
fi
