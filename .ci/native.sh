#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The x86-64 huff program that other stages check against (cross's archives,
# the page's, the Python module's tests): one Release build with warnings as
# errors in build-native, made under a lock, so that stages side by side
# build it once and the later ones find it done. Its compile flags are the
# release build's and its folder is as deep as build-ci, so that the compile
# cache serves each from the other. Prints the folder that holds huff.
#
#   native=$(bash .ci/native.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
fi
build="build-native"
mkdir -p "$build"
exec 9>"$build/.lock"
flock 9
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHUFF_WERROR=ON -DHUFF_TESTS=OFF -DHUFF_BENCH=OFF \
  -DHUFF_EXAMPLES=OFF >/dev/null
cmake --build "$build" --target huff >&2
echo "$PWD/$build"
