#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tests whose work is shared among threads, alone built with
# ThreadSanitizer (clang) and the codec's assertions on, and run; then the C
# interface's test under clang's UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh tsan
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache} CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
fi

echo "== threaded tests under ThreadSanitizer"
# With the codec's assertions on: the build type's flags without -DNDEBUG.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" \
  -DCMAKE_CXX_COMPILER=clang++ -DHUFF_WERROR=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
  -DHUFF_UNITY_TESTS=ON -DHUFF_BENCH=OFF -DHUFF_EXAMPLES=OFF >/dev/null
cmake --build build-tsan --target huff_thread_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build-tsan/tests/huff_thread_tests

# The C interface's test under clang's UndefinedBehaviorSanitizer, which
# checks what GCC's (the asan stage) does not: a number outside huff_status
# loaded as one, as a C caller may pass any int.
echo "== the C interface's test under clang's UndefinedBehaviorSanitizer"
ubsan="-fsanitize=undefined -fno-sanitize-recover=all"
cmake -S . -B build-ubsan-clang -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER=clang -DHUFF_WERROR=ON -DCMAKE_CXX_FLAGS="$ubsan" -DCMAKE_C_FLAGS="$ubsan" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=undefined" -DHUFF_BENCH=OFF -DHUFF_EXAMPLES=OFF >/dev/null
cmake --build build-ubsan-clang --target huff_c_api_test
build-ubsan-clang/tests/huff_c_api_test
