#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shared library's ABI against the stored baseline abi/<SONAME>.abi
# (abidw and abidiff, from abigail-tools). Any difference fails: an addition
# is recorded by updating the baseline in the same commit; a break also
# changes the SONAME (see doc/abi.md).
#   bash .ci/abi.sh            check
#   bash .ci/abi.sh --update   write the baseline from this tree
set -euo pipefail
cd "$(dirname "$0")/.."

command -v abidiff >/dev/null || bash scripts/setup.sh +abigail-tools

build=${BUILD:-build-abi}
# Debugging information describes the types; the source folder is left out
# of it, so that the baseline does not depend on where the tree is.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_SHARED_LIBS=ON -DHUFF_WERROR=ON \
  -DHUFF_TESTS=OFF -DHUFF_BENCH=OFF -DHUFF_EXAMPLES=OFF -DHUFF_INSTALL=OFF \
  "-DCMAKE_CXX_FLAGS=-fdebug-prefix-map=$PWD=." >/dev/null
cmake --build "$build" --target huff_codec
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
lib="$build/libhuff.so.$version"
soname=$(objdump -p "$lib" | awk '$1 == "SONAME" { print $2 }')
baseline="abi/$soname.abi"

current="$build/$soname.abi"
abidw --no-corpus-path --no-comp-dir-path --no-show-locs --exported-interfaces-only --drop-private-types \
  --type-id-style hash --suppressions abi/suppressions.abignore \
  --headers-dir include/huff --header-file "$build/include/huff/version.h" --out-file "$current" "$lib"

if [ "${1:-}" = "--update" ]; then
  cp "$current" "$baseline"
  echo "wrote $baseline ($version)"
  exit 0
fi
if [ ! -e "$baseline" ]; then
  echo "no baseline $baseline for this SONAME: a new SONAME records its baseline (bash .ci/abi.sh --update)"
  exit 1
fi
# Only additions: abidiff's summary lines show nothing removed or changed.
only_additions() {
  ! grep -E "changes summary: ([1-9][0-9]* Removed|[0-9]+ Removed( \([^)]*\))?, [1-9][0-9]* Changed)" "$1" >/dev/null
}

# A baseline changed by a commit records additions only: a break needs a new
# SONAME, which has a new baseline file.
previous=$(git log -2 --format=%H -- "$baseline" 2>/dev/null | sed -n 2p || true)
if [ -n "$previous" ]; then
  git show "$previous:$baseline" >"$build/previous.abi"
  abidiff --suppressions abi/suppressions.abignore --no-show-locs "$build/previous.abi" "$baseline" \
    >"$build/history.txt" || true
  if ! only_additions "$build/history.txt"; then
    cat "$build/history.txt"
    echo "$baseline records a break since ${previous:0:12} under the same SONAME: raise the major version instead"
    exit 1
  fi
fi

status=0
abidiff --suppressions abi/suppressions.abignore --no-show-locs "$baseline" "$current" >"$build/abidiff.txt" || status=$?
if [ $status -ne 0 ]; then
  cat "$build/abidiff.txt"
  if ((status & 4)) && only_additions "$build/abidiff.txt"; then
    echo "$soname: the ABI grew. Record the additions with 'bash .ci/abi.sh --update' in the same commit."
  elif ((status & 4)); then
    echo "$soname: an incompatible ABI change. Either undo it, or raise the major version in CMakeLists.txt"
    echo "(a new SONAME) and record its baseline in the same commit (see doc/abi.md)."
  else
    echo "abidiff failed with status $status"
  fi
  exit 1
fi
echo "$soname ($version): the ABI is the baseline's ($(grep -c '<elf-symbol' "$baseline") symbols)"
