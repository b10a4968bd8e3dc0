#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the page: the codec from lib/ compiled to WebAssembly with
# Debian's emscripten (one thread, -O3), its glue, and the page's files, all
# in one folder that any static host serves.
#
#   bash web/build.sh [build folder]     (default build-web; the page in <folder>/site)
#
# SIMD=1 compiles with -msimd128 as well.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-web}
site=$build/site

# emcc's optimizer runs under node and needs acorn, which Debian installs
# under /usr/share/nodejs, where a node from elsewhere does not look.
export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs
command -v emcc >/dev/null || { echo "web/build.sh: emcc not found (bash scripts/setup.sh web)" >&2; exit 1; }

# The library throws inside and catches at its C interface: the exceptions
# are WebAssembly's own, which cost nothing until one is thrown.
flags="-fwasm-exceptions"
[ "${SIMD:-0}" = 1 ] && flags="$flags -msimd128"
# The library's objects go through the compile cache like every other
# build's, keyed on the sources, the flags and emcc's own version.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
fi
if [ ! -e "$build/lib/CMakeCache.txt" ] || ! grep -qx "CMAKE_CXX_FLAGS:STRING=$flags" "$build/lib/CMakeCache.txt"; then
  emcmake cmake -S . -B "$build/lib" "${launcher[@]}" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHUFF_WERROR=ON -DHUFF_TESTS=OFF \
    -DHUFF_BENCH=OFF -DHUFF_EXAMPLES=OFF -DHUFF_INSTALL=OFF -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" >/dev/null
fi
cmake --build "$build/lib" --target huff_codec

mkdir -p "$site"
warn=(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror)
# shellcheck disable=SC2086
emcc -std=c99 -O3 $flags "${warn[@]}" -Iinclude -I"$build/lib/include" -c web/huff_web.c -o "$build/huff_web.o"
exports=$(sed -n 's/^EMSCRIPTEN_KEEPALIVE [^(]* \**\(web_[a-z_]*\)(.*/_\1/p' web/huff_web.c | paste -sd,)
# shellcheck disable=SC2086
em++ -O3 $flags "$build/huff_web.o" "$build/lib/libhuff.a" -o "$site/huff.js" \
  -sMODULARIZE=1 -sEXPORT_NAME=createHuff -sENVIRONMENT=web,worker -sFILESYSTEM=0 \
  -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=2GB -sEXPORTED_FUNCTIONS="_malloc,_free,$exports" \
  -sEXPORTED_RUNTIME_METHODS=UTF8ToString
cp web/index.html web/style.css web/app.js web/worker.js web/tree.js web/favicon.svg "$site/"
echo "web/build.sh: the page is in $site ($(wc -c <"$site/huff.wasm") bytes of WebAssembly)"
