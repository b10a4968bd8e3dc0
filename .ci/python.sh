#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Python module as README.md installs it: into a new virtual environment
# of Debian's Python, built from python/ with the codec's sources compiled in
# (warnings as errors), with no package index; its size checked; then its
# tests, from the source tree, the corpus against the huff program built
# here.
#
#   bash .ci/python.sh              as above
#   bash .ci/python.sh --sanitize   and the tests again with the module built
#                                   with ASan and UBSan, then with TSan (a file
#                                   object restores on a thread of its own)
set -euo pipefail
cd "$(dirname "$0")/.."

py=${PYTHON:-/usr/bin/python3}
bash scripts/setup.sh build python

echo "== the huff program"
HUFF_PROGRAMS_DIR=$(bash .ci/native.sh)
export HUFF_PROGRAMS_DIR

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# From a copy of what the build reads, so that every source is compiled
# here and nothing built earlier in python/ is taken.
mkdir "$work/src"
cp -r CMakeLists.txt include lib python "$work/src/"
rm -rf "$work/src/python/build" "$work/src/python/"*.egg-info

warnings="-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror"
# A new environment in $work/$1, the module built into it with CFLAGS $2,
# its Python run with the libraries $3 preloaded.
install() {
  echo "== $py -m venv --system-site-packages; pip install --no-build-isolation --no-index ./python ($1)"
  "$py" -m venv --system-site-packages "$work/$1"
  rm -rf "$work/src/python/build"
  CFLAGS="$warnings $2" LDFLAGS="$2" \
    "$work/$1/bin/python" -m pip install --quiet --no-build-isolation --no-index "$work/src/python"
  # Run from the top of the tree, where no `huff` folder hides the installed module.
  LD_PRELOAD="$3" "$work/$1/bin/python" -c \
    'import huff, sys; assert huff.__file__.startswith(sys.prefix), huff.__file__'
}

install release "" ""
# As users install it: the code alone, no debug information (setup.py leaves
# it out unless CFLAGS asks for it).
module=$("$work/release/bin/python" -c 'import huff._huff; print(huff._huff.__file__)')
size=$(stat -c %s "$module")
echo "== the module: $size bytes"
if ((size >= 1000000)); then
  echo "python.sh: the module is $size bytes, 1 MB or more: is debug information left in?" >&2
  exit 1
fi
echo "== pytest"
"$work/release/bin/python" -m pytest -q -p no:cacheprovider python/tests

if [ "${1:-}" = --sanitize ]; then
  # The peak memory tests measure the module, not a sanitizer's shadow memory.
  export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 TSAN_OPTIONS=halt_on_error=1:allocator_may_return_null=1
  runtime="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
  install asan "-g -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" "$runtime"
  echo "== pytest, ASan and UBSan"
  LD_PRELOAD=$runtime "$work/asan/bin/python" -m pytest -q -p no:cacheprovider python/tests -k "not gib and not in_place"
  runtime=$(gcc -print-file-name=libtsan.so)
  install tsan "-g -fsanitize=thread" "$runtime"
  echo "== pytest, TSan"
  LD_PRELOAD=$runtime "$work/tsan/bin/python" -m pytest -q -p no:cacheprovider python/tests/test_file.py python/tests/test_huff.py \
    -k "not gib and not in_place"
fi
