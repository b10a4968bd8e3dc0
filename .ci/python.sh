#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Python module as README.md installs it: into a new virtual environment
# of Debian's Python, built from python/ with the codec's sources compiled in
# (warnings as errors), with no package index; then its tests, from the
# source tree, the corpus against the huff program built here.
set -euo pipefail
cd "$(dirname "$0")/.."

py=${PYTHON:-/usr/bin/python3}
bash scripts/setup.sh build python

build=${BUILD:-build-python}
echo "== the huff program ($build)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHUFF_WERROR=ON \
  -DHUFF_TESTS=OFF -DHUFF_BENCH=OFF -DHUFF_EXAMPLES=OFF >/dev/null
cmake --build "$build" --target huff

env=$(mktemp -d)
trap 'rm -rf "$env"' EXIT
echo "== $py -m venv --system-site-packages; pip install --no-build-isolation --no-index ./python"
"$py" -m venv --system-site-packages "$env"
# From a copy of what the build reads, so that every source is compiled
# here and nothing built earlier in python/ is taken.
mkdir "$env/src"
cp -r CMakeLists.txt include lib python "$env/src/"
rm -rf "$env/src/python/build" "$env/src/python/"*.egg-info
CFLAGS="-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror" \
  "$env/bin/python" -m pip install --quiet --no-build-isolation --no-index "$env/src/python"
# Run from the top of the tree, where no `huff` folder hides the installed module.
"$env/bin/python" -c 'import huff, sys; assert huff.__file__.startswith(sys.prefix), huff.__file__'

echo "== pytest"
HUFF_PROGRAMS_DIR="$PWD/$build" "$env/bin/python" -m pytest -q -p no:cacheprovider python/tests
