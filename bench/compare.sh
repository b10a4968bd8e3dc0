#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whole runs of huff next to general-purpose compressors and cat, on files
# built from the corpus (or generated when there is none). Prints a Markdown
# table of medians: MB/s of uncompressed data, time as a multiple of huff's,
# and the compression ratio (archive size / input size).
#
#   bench/compare.sh <huff binary> [corpus folder] [runs]
set -euo pipefail
# shellcheck source=median.sh
source "$(dirname "${BASH_SOURCE[0]}")/median.sh"
huff=$(realpath "${1:?usage: compare.sh <huff binary> [corpus folder] [runs]}")
corpus=${2:-}
runs=${3:-5}
size_mb=${SIZE_MB:-64}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Inputs: "text" from the corpus files that are text, "mixed" from all of them.
grow() {  # grow <out> <files...>: repeats the files up to size_mb
  local out=$1; shift
  : >"$out"
  while [ "$(stat -c %s "$out")" -lt $((size_mb * 1000000)) ]; do cat "$@" >>"$out"; done
}
if [ -n "$corpus" ] && [ -d "$corpus" ]; then
  mapfile -t all < <(find "$corpus" -type f ! -name README.md ! -name SHA256SUMS | sort)
  text=()
  for f in "${all[@]}"; do
    # Text: no NUL bytes and mostly printable.
    if ! grep -qaP '\x00' "$f" && [ "$(LC_ALL=C tr -d '[:print:]\n\t\r' <"$f" | wc -c)" -lt $(($(stat -c %s "$f") / 50 + 1)) ]; then
      text+=("$f")
    fi
  done
  grow "$work/text" "${text[@]}"
  grow "$work/mixed" "${all[@]}"
else
  echo "note: no corpus, using generated samples" >&2
  awk 'BEGIN { srand(7); n = split("the of and to in a is that for it as was with be by on not he this are or", w, " ");
               for (l = 0; l < 200000; l++) { s = int(rand() * 99999); for (i = 0; i < 9; i++) s = s " " w[1 + int(rand() * n)]; print s "." } }' >"$work/unit"
  grow "$work/text" "$work/unit"
  head -c 4000000 /dev/urandom >"$work/random"
  grow "$work/mixed" "$work/unit" "$work/random" "$huff"
fi

now() { date +%s%N; }

# time_cmd <label> <command>: one timed run, in ns, added to the label's list.
time_cmd() {
  local t0 t1
  t0=$(now)
  bash -c "$2" >/dev/null 2>&1
  t1=$(now)
  echo $((t1 - t0)) >>"$work/t.$1"
}

tools=(huff zstd lz4 gzip cat)
have() { [ "$1" = huff ] || [ "$1" = cat ] || command -v "$1" >/dev/null; }
for t in "${tools[@]}"; do have "$t" || echo "note: $t is not installed; skipped" >&2; done

comp() {  # comp <tool> <in> <out>
  case $1 in
    huff) echo "'$huff' a '$2' '$3'" ;;
    zstd) echo "zstd -1 -q -f '$2' -o '$3'" ;;
    lz4) echo "lz4 -1 -q -f '$2' '$3'" ;;
    gzip) echo "gzip -1 -c '$2' > '$3'" ;;
    cat) echo "cat '$2' > '$3'" ;;
  esac
}
decomp() {  # decomp <tool> <archive> <out>
  case $1 in
    huff) echo "'$huff' d '$2' '$3' > /dev/null" ;;
    huff-pipe) echo "'$huff' d '$2' '$3' | cat > /dev/null" ;;
    zstd) echo "zstd -d -q -f '$2' -o '$3'" ;;
    lz4) echo "lz4 -d -q -f '$2' '$3'" ;;
    gzip) echo "gzip -d -c '$2' > '$3'" ;;
    cat) echo "cat '$2' > '$3'" ;;
  esac
}

echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'); median of $runs runs, files in the page cache"
for input in text mixed; do
  f=$work/$input
  bytes=$(stat -c %s "$f")
  rm -f "$work"/t.*
  # A warm-up run of each, which also leaves the archives to restore.
  for t in "${tools[@]}"; do have "$t" && bash -c "$(comp "$t" "$f" "$work/$t.arc")" >/dev/null; done
  for ((r = 0; r < runs; r++)); do
    for t in "${tools[@]}"; do
      have "$t" || continue
      time_cmd "a.$t" "$(comp "$t" "$f" "$work/$t.arc")"
      time_cmd "d.$t" "$(decomp "$t" "$work/$t.arc" "$work/$t.out")"
      [ "$t" = huff ] && time_cmd "d.huff-pipe" "$(decomp huff-pipe "$work/$t.arc" "$work/$t.out")"
    done
  done
  cmp -s "$f" "$work/huff.out" || { echo "error: huff did not restore $input" >&2; exit 1; }
  ha=$(median <"$work/t.a.huff")
  hd=$(median <"$work/t.d.huff")
  echo
  echo "$input, $((bytes / 1000000)) MB:"
  echo
  echo "| tool | compress MB/s | time / huff | decompress MB/s | time / huff | ratio |"
  echo "|---|---:|---:|---:|---:|---:|"
  for t in "${tools[@]}"; do
    have "$t" || continue
    a=$(median <"$work/t.a.$t")
    d=$(median <"$work/t.d.$t")
    label=$t
    case $t in zstd | lz4 | gzip) label="$t -1" ;; esac
    awk -v l="$label" -v b="$bytes" -v a="$a" -v d="$d" -v ha="$ha" -v hd="$hd" -v s="$(stat -c %s "$work/$t.arc")" \
      'BEGIN { printf "| %s | %.0f | %.2f | %.0f | %.2f | %.3f |\n", l, b / a * 1000, a / ha, b / d * 1000, d / hd, s / b }'
    if [ "$t" = huff ]; then
      p=$(median <"$work/t.d.huff-pipe")
      awk -v b="$bytes" -v p="$p" -v hd="$hd" \
        'BEGIN { printf "| huff d, progress lines through a pipe | | | %.0f | %.2f | |\n", b / p * 1000, p / hd }'
    fi
  done
  echo
  awk -v ha="$ha" -v hd="$hd" -v ca="$(median <"$work/t.a.cat")" -v cd="$(median <"$work/t.d.cat")" \
    -v p="$(median <"$work/t.d.huff-pipe")" -v b="$bytes" \
    'BEGIN { printf "Next to a plain copy: huff a %.2fx and huff d %.2fx the time of cat; progress lines through a pipe: %.0f MB/s of restored data\n", ha / ca, hd / cd, b / p * 1000 }'
done
