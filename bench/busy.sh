#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whole runs of huff a and huff d against zstd -1 and zstd -d, taken in turn:
# wall time and CPU time (user + sys) on an idle machine, then wall time with
# CPU-bound processes running beside them throughout, and huff's peak memory.
# Prints medians and huff's time as a multiple of zstd's.
#
#   bench/busy.sh <huff binary> <input file or corpus folder> [runs] [busy processes]
# A folder's files are repeated up to SIZE_MB (60) MB.
# HUFF_OLD=<another huff binary> adds its runs as a third column.
set -euo pipefail
# shellcheck source=median.sh
source "$(dirname "${BASH_SOURCE[0]}")/median.sh"
huff=$(realpath "${1:?usage: busy.sh <huff binary> <input file> [runs] [busy processes]}")
input=$(realpath "${2:?usage: busy.sh <huff binary> <input file or corpus folder> [runs] [busy processes]}")
runs=${3:-5}
busy=${4:-4}
old=${HUFF_OLD:-}
command -v zstd >/dev/null || { echo "note: zstd is not installed; busy-machine comparison skipped" >&2; exit 0; }
[ -x /usr/bin/time ] || { echo "note: /usr/bin/time is missing; busy-machine comparison skipped" >&2; exit 0; }
work=$(mktemp -d)
spinners=()
cleanup() {
  for p in "${spinners[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
if [ -d "$input" ]; then
  mapfile -t files < <(find "$input" -type f ! -name README.md ! -name SHA256SUMS | sort)
  : >"$work/input"
  while [ "$(stat -c %s "$work/input")" -lt $((${SIZE_MB:-60} * 1000000)) ]; do cat "${files[@]}" >>"$work/input"; done
  input=$work/input
fi

"$huff" a "$input" "$work/in.huf" >/dev/null
zstd -1 -q -f "$input" -o "$work/in.zst"

cmd() {  # cmd <tool> <a|d>
  local bin=$huff
  case $1 in
    old) bin=$old ;&
    huff) if [ "$2" = a ]; then echo "'$bin' a '$input' '$work/x.huf' >/dev/null"; else echo "'$bin' d '$work/in.huf' '$work/x.out' >/dev/null"; fi ;;
    zstd) if [ "$2" = a ]; then echo "zstd -1 -q -f '$input' -o '$work/x.zst'"; else echo "zstd -d -q -f '$work/in.zst' -o '$work/x.out'"; fi ;;
  esac
}
# run <label> <command>: wall and CPU seconds and peak KB, added to the label's list.
run() {
  /usr/bin/time -f "%e %U %S %M" -o "$work/one" bash -c "exec $2" 2>/dev/null
  read -r wall user sys kb <"$work/one"
  echo "$wall" >>"$work/wall.$1"
  awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }' >>"$work/cpu.$1"
  echo "$kb" >>"$work/kb.$1"
}
tools=(huff zstd)
[ -n "$old" ] && tools+=(old)

rounds() {  # rounds <phase>
  for ((r = 0; r < runs; r++)); do
    for t in "${tools[@]}"; do
      for op in a d; do run "$1.$op.$t" "$(cmd "$t" "$op")"; done
    done
  done
}

rounds idle
for ((i = 0; i < busy; i++)); do
  sh -c 'while :; do :; done' &
  spinners+=($!)
done
rounds busy
for p in "${spinners[@]}"; do kill "$p" 2>/dev/null || true; done
spinners=()

echo "$(basename "$input"), $(($(stat -c %s "$input") / 1000000)) MB; $(nproc) cores; median of $runs runs taken in turn"
echo
printf "| | huff | zstd |%s ratio |\n" "${old:+ before |}"
printf "|---|---:|---:|%s---:|\n" "${old:+---:|}"
row() {  # row <label> <kind> <phase> <op>
  local h z o=""
  h=$(median <"$work/$2.$3.$4.huff")
  z=$(median <"$work/$2.$3.$4.zstd")
  [ -n "$old" ] && o=" $(median <"$work/$2.$3.$4.old") |"
  awk -v l="$1" -v h="$h" -v z="$z" -v o="$o" 'BEGIN { printf "| %s | %.3f | %.3f |%s %.2fx |\n", l, h, z, o, h / z }'
}
row "idle, a: wall s (zstd -1)" wall idle a
row "idle, d: wall s (zstd -d)" wall idle d
row "idle, a: CPU s" cpu idle a
row "idle, d: CPU s" cpu idle d
row "$busy busy processes, a: wall s" wall busy a
row "$busy busy processes, d: wall s" wall busy d
echo
echo "Peak memory of huff: a $(median <"$work/kb.idle.a.huff") KB, d $(median <"$work/kb.idle.d.huff") KB"
