#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages a task needs and this machine lacks. `make`
# and the CI stages call it; run it by hand the same way.
#
#   bash scripts/setup.sh build|test|ci|fuzz|tsan|valgrind...
#
#   build     cmake, ninja, g++, make: enough for `make demo`
#   test      build, plus GoogleTest, Google Benchmark, valgrind, pkgconf, strace
#   ci        test, plus clang and ccache
#   fuzz      clang with libFuzzer
#   tsan      clang with ThreadSanitizer
#   valgrind  valgrind
#   web       emscripten (with node), Chromium and its driver, Selenium and
#             pytest for Debian's Python: `make web` and its browser test
#   python    Debian's Python with what builds the module and runs its tests
#             (fsspec, Dask and pandas among them) and benchmark (zstandard)
#   +NAME     the package NAME (for stages that work out their own list)
#
# As root it runs apt-get; otherwise through sudo when there is one. Without
# either it prints the exact apt-get command and fails.
set -euo pipefail

need=()
want() {  # package, test that is true when it is already there
  local pkg=$1
  shift
  "$@" >/dev/null 2>&1 || need+=("$pkg")
}
have() { command -v "$1"; }
clang_rt() { ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt."$1"-x86_64.a; }

((${#})) || set -- build
for group in "$@"; do
  case $group in
    build | test | ci)
      want cmake have cmake
      want ninja-build have ninja
      want g++ have g++
      want make have make
      ;;&
    test | ci)
      want libgtest-dev test -e /usr/include/gtest/gtest.h
      want libbenchmark-dev test -e /usr/include/benchmark/benchmark.h
      want valgrind have valgrind
      want pkgconf have pkg-config
      want strace have strace
      ;;&
    ci)
      want clang have clang++
      want ccache have ccache
      ;;
    build | test) ;;
    fuzz)
      want clang have clang++
      want libclang-rt-14-dev clang_rt fuzzer
      ;;
    tsan)
      want clang have clang++
      want libclang-rt-14-dev clang_rt tsan
      ;;
    valgrind) want valgrind have valgrind ;;
    web)
      want emscripten have emcc
      want chromium have chromium
      want chromium-driver have chromedriver
      want python3-selenium /usr/bin/python3 -c 'import selenium'
      want python3-pytest /usr/bin/python3 -m pytest --version
      ;;
    python)
      want g++ have g++
      want python3-dev test -e "/usr/include/python3.$(/usr/bin/python3 -c 'import sys; print(sys.version_info[1])' 2>/dev/null)/Python.h"
      want python3-setuptools /usr/bin/python3 -c 'import setuptools'
      want python3-wheel /usr/bin/python3 -c 'import wheel'
      want python3-venv /usr/bin/python3 -c 'import ensurepip, venv'
      want python3-pytest /usr/bin/python3 -m pytest --version
      want python3-fsspec /usr/bin/python3 -c 'import fsspec'
      want python3-dask /usr/bin/python3 -c 'import dask.bag'
      want python3-distributed /usr/bin/python3 -c 'import distributed'
      want python3-pandas /usr/bin/python3 -c 'import pandas'
      want python3-zstandard /usr/bin/python3 -c 'import zstandard'
      ;;
    +*) need+=("${group#+}") ;;
    *)
      echo "setup.sh: unknown group: $group (build, test, ci, fuzz, tsan, valgrind, web, python)" >&2
      exit 2
      ;;
  esac
done
((${#need[@]})) || exit 0
mapfile -t need < <(printf '%s\n' "${need[@]}" | sort -u)

command=(apt-get install -y -q --no-install-recommends "${need[@]}")
if [ "$(id -u)" -eq 0 ]; then
  sudo_cmd=()
elif command -v sudo >/dev/null; then
  sudo_cmd=(sudo)
else
  echo "missing Debian packages: ${need[*]}" >&2
  echo "install them as root with:" >&2
  echo "  apt-get update && ${command[*]}" >&2
  exit 1
fi
echo "installing: ${need[*]}"
# Another apt may hold the lock for a while: wait for it.
for attempt in 1 2 3 4 5 6; do
  if "${sudo_cmd[@]}" apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" "${command[@]}" -qq; then
    exit 0
  fi
  echo "apt-get failed (attempt $attempt); retrying in 10 s" >&2
  sleep 10
done
exit 1
