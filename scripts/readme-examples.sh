#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compiles and links every C++ block of a Markdown file (```cpp fences), each
# a whole program, as written: C++17, warnings as errors.
#   bash scripts/readme-examples.sh <file.md> <work folder> [compiler flags...]
set -euo pipefail
md=${1:?markdown file}
work=${2:?work folder}
shift 2
mkdir -p "$work"
n=$(awk -v dir="$work" '
  /^```cpp[[:space:]]*$/ { n++; file = sprintf("%s/example-%d.cpp", dir, n); inside = 1; next }
  /^```/ && inside { inside = 0; close(file); next }
  inside { print > file }
  END { print n + 0 }' "$md")
[ "$n" -gt 0 ] || { echo "no C++ examples in $md" >&2; exit 1; }
for ((i = 1; i <= n; i++)); do
  c++ -std=c++17 -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror "$work/example-$i.cpp" "$@" \
    -o "$work/example-$i" || { echo "$md: C++ example $i does not compile" >&2; exit 1; }
done
echo "$md: $n C++ examples compile and link"
