#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the program under Valgrind through one of its main paths or failures:
# no leak, no invalid access, and the usual exit status.
#   tests/valgrind_check.sh <huff binary> <case>
# The cases are in the table below; each is its own test.
set -euo pipefail
huff=$1
case=${2:?case}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

failed=0
# expect <status> <command words...>
expect() {
  local want=$1
  shift
  local got=0
  valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
    "$huff" "$@" >"$dir/stdout" 2>"$dir/stderr" || got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAILED: huff $* gave $got, expected $want"
    cat "$dir/stderr"
    failed=1
  fi
}
same() { cmp "$1" "$2" || failed=1; }

head -c 200000 /dev/urandom | od -An -tx1 >"$dir/text"
: >"$dir/empty"
printf 'x' >"$dir/one"
# Archives are made without Valgrind where the case is about restoring.
"$huff" a "$dir/text" "$dir/text.huf" >/dev/null

case $case in
  text) expect 0 a "$dir/text" "$dir/text.arc" && expect 0 d "$dir/text.arc" "$dir/text.out" && same "$dir/text" "$dir/text.out" ;;
  empty) expect 0 a "$dir/empty" "$dir/empty.arc" && expect 0 d "$dir/empty.arc" "$dir/empty.out" && same "$dir/empty" "$dir/empty.out" ;;
  one-byte) expect 0 a "$dir/one" "$dir/one.arc" && expect 0 d "$dir/one.arc" "$dir/one.out" && same "$dir/one" "$dir/one.out" ;;
  cut-archive)
    head -c 1000 "$dir/text.huf" >"$dir/cut.arc"
    expect 1 d "$dir/cut.arc" "$dir/cut.out"
    [ ! -e "$dir/cut.out" ] || { echo "FAILED: output left by a damaged archive"; failed=1; }
    ;;
  missing-input) expect 1 a "$dir/missing" "$dir/missing.arc" ;;
  missing-archive) expect 1 d "$dir/missing" "$dir/missing.out" ;;
  full-disk-compress) expect 1 a "$dir/text" /dev/full ;;
  full-disk-restore) expect 1 d "$dir/text.huf" /dev/full ;;
  endless-input) expect 1 a /dev/zero "$dir/zero.arc" ;;
  folder-input) expect 1 a "$dir" "$dir/dir.arc" ;;
  unknown-command) expect 1 x "$dir/text" "$dir/x" ;;
  *) echo "unknown case: $case" >&2; exit 2 ;;
esac
exit $failed
