#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the program under Valgrind through its main paths and its failures:
# no leak, no invalid access, and the usual exit status.
#   tests/valgrind_check.sh <huff binary>
set -euo pipefail
huff=$1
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

head -c 200000 /dev/urandom | od -An -tx1 >"$dir/text"
: >"$dir/empty"
printf 'x' >"$dir/one"

expect 0 a "$dir/text" "$dir/text.arc"
expect 0 d "$dir/text.arc" "$dir/text.out"
cmp "$dir/text" "$dir/text.out" || failed=1
expect 0 a "$dir/empty" "$dir/empty.arc"
expect 0 d "$dir/empty.arc" "$dir/empty.out"
expect 0 a "$dir/one" "$dir/one.arc"
expect 0 d "$dir/one.arc" "$dir/one.out"
cmp "$dir/one" "$dir/one.out" || failed=1

head -c 1000 "$dir/text.arc" >"$dir/cut.arc"
expect 1 d "$dir/cut.arc" "$dir/cut.out"
expect 1 a "$dir/missing" "$dir/missing.arc"
expect 1 d "$dir/missing" "$dir/missing.out"
expect 1 a "$dir/text" /dev/full
expect 1 d "$dir/text.arc" /dev/full
expect 1 a /dev/zero "$dir/zero.arc"
expect 1 a "$dir" "$dir/dir.arc"
expect 1 x "$dir/text" "$dir/x"

[ -e "$dir/cut.out" ] && { echo "FAILED: output left by a damaged archive"; failed=1; }
exit $failed
