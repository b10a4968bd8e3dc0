#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compiles and links every C++ and C block of a Markdown file (```cpp and ```c
# fences), each a whole program, as written: C++17 or C99, warnings as errors.
#   bash scripts/readme-examples.sh <file.md> <work folder> [compiler flags...]
set -euo pipefail
md=${1:?markdown file}
work=${2:?work folder}
shift 2
mkdir -p "$work"
rm -f "$work"/example-*
n=$(awk -v dir="$work" '
  /^```(cpp|c)[[:space:]]*$/ {
    n++; ext = ($0 ~ /cpp/) ? "cpp" : "c"
    file = sprintf("%s/example-%d.%s", dir, n, ext); inside = 1; next
  }
  /^```/ && inside { inside = 0; close(file); next }
  inside { print > file }
  END { print n + 0 }' "$md")
[ "$n" -gt 0 ] || { echo "no C or C++ examples in $md" >&2; exit 1; }
warn=(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror)
for ((i = 1; i <= n; i++)); do
  if [ -e "$work/example-$i.cpp" ]; then
    c++ -std=c++17 "${warn[@]}" "$work/example-$i.cpp" "$@" -o "$work/example-$i" ||
      { echo "$md: C++ example $i does not compile" >&2; exit 1; }
  else
    # The C library links the C++ runtime: the C program is linked as C++.
    cc -std=c99 "${warn[@]}" -c "$work/example-$i.c" $(printf '%s\n' "$@" | grep -- '^-I' || true) \
      -o "$work/example-$i.o" || { echo "$md: C example $i does not compile" >&2; exit 1; }
    c++ "$work/example-$i.o" "$@" -o "$work/example-$i" || { echo "$md: C example $i does not link" >&2; exit 1; }
  fi
done
echo "$md: $n C and C++ examples compile and link"
