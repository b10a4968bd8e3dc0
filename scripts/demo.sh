#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compresses and restores a sample file, checks the round trip and prints
# sizes, ratio and times.
set -euo pipefail
huff=${1:-build/huff}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A sample made here: about 20 MB of English-like text with numbers.
sample=$work/sample.txt
awk 'BEGIN {
  srand(42)
  n = split("the of and to in a is that for it as was with be by on not he this are or his from " \
            "at which but have an they you were her she there one all we their has been if more " \
            "when will would who so no compression huffman archive byte value code tree", w, " ")
  size = 0
  while (size < 20000000) {
    line = int(rand() * 99999) + 1
    k = 6 + int(rand() * 9)
    for (i = 0; i < k; i++) line = line " " w[1 + int(rand() * n)]
    line = line "."
    print line
    size += length(line) + 1
  }
}' > "$sample"

now() { date +%s.%N; }
t0=$(now)
"$huff" a "$sample" "$work/sample.huf" >/dev/null
t1=$(now)
"$huff" d "$work/sample.huf" "$work/restored.txt" >/dev/null
t2=$(now)
cmp "$sample" "$work/restored.txt"

awk -v isz="$(stat -c %s "$sample")" -v osz="$(stat -c %s "$work/sample.huf")" \
    -v t0="$t0" -v t1="$t1" -v t2="$t2" 'BEGIN {
  c = t1 - t0; d = t2 - t1
  printf "input       %12d bytes\n", isz
  printf "archive     %12d bytes\n", osz
  printf "ratio       %12.3f (archive / input)\n", osz / isz
  printf "compress    %12.3f s  (%.0f MB/s)\n", c, isz / c / 1e6
  printf "decompress  %12.3f s  (%.0f MB/s, progress lines to /dev/null)\n", d, isz / d / 1e6
  print  "round trip  OK: the restored file is identical"
}'
