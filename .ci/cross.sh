#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Other machines and compilers: the codec's tests and the program's archives
# on s390x (big-endian), i686 (32-bit) and aarch64 under qemu-user, a clang
# build with libc++, and the codec built with MinGW-w64, its tests under Wine.
# Every target is built with warnings as errors, statically, one after the
# other. Each target's archives of the corpus must equal the x86-64 build's.
#
# What runs where. Under qemu only what shows that another byte order, word
# size or instruction set changes nothing: the library's own tests
# (huff_tests: the golden archives, the code tables against the slot
# procedure, the corpus round trips), the fast decoder's lanes
# (FastDecoder.*), and the program's archives of the corpus and of two
# samples at the ends of the code lengths, byte-identical to x86-64's and
# restored; only the targets these need are built. The programs' own tests
# (options, messages, files, signals, memory) exercise POSIX code that is
# the same on every Linux: they run natively in the release and asan
# stages, not again under emulation. The libc++ build runs them too, as
# another standard library can change them; MinGW the codec's tests.
#
#   bash .ci/cross.sh [target...]    targets: s390x i686 aarch64 libcxx mingw
set -euo pipefail
cd "$(dirname "$0")/.."

targets=("$@")
((${#targets[@]})) || targets=(s390x i686 aarch64 libcxx mingw)
echo "== other machines and compilers: ${targets[*]}"
stage_start=$(date +%s)

declare -A triplet=([s390x]=s390x-linux-gnu [i686]=i686-linux-gnu [aarch64]=aarch64-linux-gnu)
declare -A qemu=([s390x]=qemu-s390x [i686]=qemu-i386 [aarch64]=qemu-aarch64)

need=()
for t in "${targets[@]}"; do
  case $t in
    s390x | i686 | aarch64)
      command -v "${triplet[$t]}-g++" >/dev/null || need+=("g++-${triplet[$t]}")
      command -v "${qemu[$t]}" >/dev/null || need+=(qemu-user)
      ;;
    libcxx) [ -e /usr/lib/llvm-14/include/c++/v1/vector ] || need+=(libc++-14-dev libc++abi-14-dev) ;;
    mingw)
      command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
      command -v wine >/dev/null || need+=(wine wine64)
      ;;
    *) echo "unknown target: $t" >&2; exit 2 ;;
  esac
done
[ -d /usr/src/googletest ] || need+=(googletest)
if ((${#need[@]})); then
  bash scripts/setup.sh "${need[@]/#/+}"
fi
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache} CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
fi

out=build-cross
mkdir -p "$out"
# The corpus the codec's tests take: the larger one when this machine has it,
# else the one committed with the tests.
corpus=$(realpath ../shared/corpus 2>/dev/null || true)
if [ -z "$corpus" ] || [ ! -d "$corpus" ]; then
  echo "no corpus at ../shared/corpus: comparing archives of tests/corpus"
  corpus=$PWD/tests/corpus
fi

# The x86-64 program the archives are compared with (shared with other stages).
native=$(bash .ci/native.sh)/huff
# The corpus files, as the codec's tests take them, and two samples at the
# ends of the code lengths: Fibonacci counts over 25 byte values (codes of 1
# to 24 bits) and two byte values in a random order (codes of one bit).
mkdir -p "$out/samples" "$out/archives"
awk 'BEGIN { a = 1; b = 1; for (i = 0; i < 25; i++) { for (j = 0; j < a; j++) printf "%c", 65 + i; t = a + b; a = b; b = t } }' \
  >"$out/samples/long-codes"
awk 'BEGIN { x = 1; for (i = 0; i < 100000; i++) { x = (x * 1103515245 + 12345) % 2147483648; printf "%c", x < 1073741824 ? "a" : "b" } }' \
  >"$out/samples/one-bit-codes"
mapfile -t files < <(find "$corpus" -type f ! -name README.md ! -name SHA256SUMS | sort; ls "$out"/samples/*)
# An archive's name: the file's path under the corpus or the build folder.
archive_name() {
  local b=${1#"$corpus"/}
  b=${b#"$out"/}
  echo "${b//\//_}.huf"
}
for f in "${files[@]}"; do
  "$native" a "$f" "$out/archives/$(archive_name "$f")" >/dev/null
done

# GoogleTest from Debian's sources, built with the target's compiler.
build_gtest() {  # dir, then cmake flags
  local dir=$1
  shift
  [ -e "$dir/prefix/include/gtest/gtest.h" ] && return
  cmake -S /usr/src/googletest -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF \
    -DCMAKE_INSTALL_PREFIX="$dir/prefix" "$@" >/dev/null
  cmake --build "$dir/build" -j2 >/dev/null
  cmake --install "$dir/build" >/dev/null
}

# The codec's tests must have run the corpus, not skipped it.
run_tests() {  # log, then the command
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { tail -60 "$log"; return 1; }
  grep -q '^\[       OK \] Corpus.EveryFileRoundTrips' "$log" || { echo "corpus round trips did not run"; return 1; }
  grep -E '^\[  PASSED  \]|tests? from .* ran' "$log" | tr -s ' ' | paste -sd ' '
}

run_more() {  # log, then the command
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { tail -60 "$log"; return 1; }
  grep -E '^\[  PASSED  \]|tests? from .* ran' "$log" | tr -s ' ' | paste -sd ' '
}

# The target's archives of the corpus equal the native ones, and it restores
# the native archives.
compare_archives() {  # dir, then the command that runs the program
  local dir=$1
  shift
  local n=0 f b
  for f in "${files[@]}"; do
    b=$(archive_name "$f")
    "$@" a "$f" "$dir/$b" >/dev/null
    cmp "$dir/$b" "$out/archives/$b"
    "$@" d "$out/archives/$b" "$dir/$b.out" >/dev/null
    cmp "$dir/$b.out" "$f"
    rm -f "$dir/$b" "$dir/$b.out"
    n=$((n + 1))
  done
  echo "$n archives identical to x86-64's, and restored (the corpus and the long-code and one-bit-code samples)"
}

common=(--no-warn-unused-cli -G Ninja -DCMAKE_BUILD_TYPE=Release -DHUFF_WERROR=ON -DHUFF_UNITY_TESTS=ON -DHUFF_BENCH=OFF -DHUFF_EXAMPLES=OFF
  -DBUILD_SHARED_LIBS=OFF -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST)

for t in "${targets[@]}"; do
  t0=$(date +%s)
  dir=$out/$t
  echo "== $t"
  case $t in
    s390x | i686 | aarch64)
      cross=(-DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="$t" -DCMAKE_C_COMPILER="${triplet[$t]}-gcc"
        -DCMAKE_CXX_COMPILER="${triplet[$t]}-g++" -DCMAKE_EXE_LINKER_FLAGS=-static)
      build_gtest "$dir/gtest" "${cross[@]}"
      cmake -S . -B "$dir" "${common[@]}" "${cross[@]}" -DCMAKE_PREFIX_PATH="$PWD/$dir/gtest/prefix" \
        -DCMAKE_CROSSCOMPILING_EMULATOR="${qemu[$t]}" >/dev/null
      cmake --build "$dir" -j2 --target huff_tests huff_thread_tests huff
      run_tests "$dir/tests.log" "${qemu[$t]}" "$dir/tests/huff_tests"
      run_more "$dir/lanes.log" "${qemu[$t]}" "$dir/tests/huff_thread_tests" --gtest_filter='FastDecoder.*'
      compare_archives "$dir" "${qemu[$t]}" "$dir/huff"
      ;;
    libcxx)
      cxx=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-stdlib=libc++
        -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++)
      build_gtest "$dir/gtest" "${cxx[@]}"
      cmake -S . -B "$dir" "${common[@]}" "${cxx[@]}" -DCMAKE_PREFIX_PATH="$PWD/$dir/gtest/prefix" >/dev/null
      cmake --build "$dir" -j2 --target huff_tests huff_thread_tests huff_cli_tests huff
      run_tests "$dir/tests.log" "$dir/tests/huff_tests"
      run_more "$dir/thread_tests.log" "$dir/tests/huff_thread_tests"
      run_more "$dir/cli_tests.log" "$dir/tests/huff_cli_tests"
      compare_archives "$dir" "$dir/huff"
      ;;
    mingw)
      win=(-DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64 -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc-posix
        -DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++-posix -DCMAKE_EXE_LINKER_FLAGS=-static)
      build_gtest "$dir/gtest" "${win[@]}" -Dgtest_disable_pthreads=ON
      cmake -S . -B "$dir" "${common[@]}" "${win[@]}" -DCMAKE_PREFIX_PATH="$PWD/$dir/gtest/prefix" \
        "-DHUFF_CORPUS_DIR=Z:$corpus" "-DHUFF_TEST_CORPUS_DIR=Z:$PWD/tests/corpus" >/dev/null
      cmake --build "$dir" -j2 --target huff_tests huff_thread_tests
      export WINEPREFIX=$PWD/$dir/wine WINEDEBUG=-all
      run_tests "$dir/tests.log" wine "$dir/tests/huff_tests.exe"
      run_more "$dir/thread_tests.log" wine "$dir/tests/huff_thread_tests.exe"
      unset WINEPREFIX WINEDEBUG
      ;;
  esac
  echo "$t: $(($(date +%s) - t0)) s"
done
echo "== cross stage done in $(($(date +%s) - stage_start)) s"
