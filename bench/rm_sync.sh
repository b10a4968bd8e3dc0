#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What `huffz --rm` pays for syncing each output and its folder before the
# source goes: its wall time against `huffz -k` followed by `rm` of the same
# sources (the same work, nothing synced), on 1,000 small files in one run
# and on one large file. The two are taken in turn in every round, after a
# `sync` so that neither pays for the files set up before it; prints each
# one's median and the difference per file.
#
#   bench/rm_sync.sh <huffz> [FOLDER] [RUNS]
#
# Without FOLDER, as root, the runs take place on ext4 in a 1 GiB image on a
# loop device, mounted for the purpose (a disk file system: on tmpfs a sync
# costs nothing). SMALL=N files of SMALL_BYTES bytes, LARGE_MB for the large
# one.
set -euo pipefail
# shellcheck source=median.sh
source "$(dirname "${BASH_SOURCE[0]}")/median.sh"
huffz=$(realpath "${1:?usage: rm_sync.sh <huffz> [FOLDER] [RUNS]}")
folder=${2:-}
runs=${3:-7}
small=${SMALL:-1000}
small_bytes=${SMALL_BYTES:-4096}
large_mb=${LARGE_MB:-200}

scratch=$(mktemp -d)
mounted=
cleanup() {
  [[ -z $mounted ]] || umount "$mounted"
  rm -rf "$scratch"
}
trap cleanup EXIT
if [[ -z $folder ]]; then
  if [[ $(id -u) != 0 ]]; then
    echo "rm_sync.sh: name a FOLDER on a disk file system, or run as root to mount one" >&2
    exit 2
  fi
  truncate -s 1G "$scratch/ext4.img"
  mkfs.ext4 -q -F "$scratch/ext4.img"
  mkdir "$scratch/ext4"
  mount -o loop "$scratch/ext4.img" "$scratch/ext4"
  mounted=$scratch/ext4
  folder=$mounted
fi
work=$folder/rm-sync.$$
mkdir "$work"
trap 'rm -rf "$work"; cleanup' EXIT

# Text-like sources: base64 of random bytes, which codes to about 3/4.
make_small() {
  rm -rf "$work/small"
  mkdir "$work/small"
  head -c $((small * small_bytes * 3 / 4)) /dev/urandom | base64 -w 0 | split -b "$small_bytes" -a 4 - "$work/small/f"
}
make_large() {
  rm -rf "$work/large"
  mkdir "$work/large"
  head -c $((large_mb * 3 << 18)) /dev/urandom | base64 > "$work/large/big"
}
# Wall seconds of the command.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
synced_small() { "$huffz" -q --rm "$work"/small/f*; }
unsynced_small() { "$huffz" -q -k "$work"/small/f* && rm "$work"/small/f????; }
synced_large() { "$huffz" -q --rm "$work/large/big"; }
unsynced_large() { "$huffz" -q -k "$work/large/big" && rm "$work/large/big"; }

declare -A times
for ((r = 0; r < runs; r++)); do
  for what in small large; do
    for how in synced unsynced; do
      "make_$what"
      sync
      times[$what.$how]+="$(seconds "${how}_$what") "
    done
  done
done

fs_type=$(stat -f -c %T "$folder")
printf 'file system: %s; %s runs, medians\n' "$fs_type" "$runs"
printf '%-28s %12s %12s %14s\n' case "--rm (s)" "-k, rm (s)" "per file (ms)"
for what in small large; do
  a=$(tr ' ' '\n' <<<"${times[$what.synced]}" | grep . | median)
  b=$(tr ' ' '\n' <<<"${times[$what.unsynced]}" | grep . | median)
  n=$([[ $what == small ]] && echo "$small" || echo 1)
  label=$([[ $what == small ]] && echo "$small files of $small_bytes B" || echo "one file of $large_mb MB")
  printf '%-28s %12.3f %12.3f %14.2f\n' "$label" "$a" "$b" "$(echo "($a - $b) * 1000 / $n" | bc -l)"
done
