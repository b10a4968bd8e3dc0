#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Python module: builds the shared library and the program, installs the
# module from python/ into a temporary folder with Debian's Python (no
# package index), and runs its tests, the corpus against `huff a` included.
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian's Python, with its packages (not one a user installed elsewhere).
py=${PYTHON:-/usr/bin/python3}
need=()
[ -x "$py" ] || need+=(python3)
"$py" -c 'import setuptools' 2>/dev/null || need+=(python3-setuptools)
"$py" -m pip --version >/dev/null 2>&1 || need+=(python3-pip)
"$py" -m pytest --version >/dev/null 2>&1 || need+=(python3-pytest)
((${#need[@]} == 0)) || bash scripts/setup.sh "${need[@]/#/+}"

build=${BUILD:-build-python}
echo "== the shared library and the program ($build)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DHUFF_WERROR=ON \
  -DHUFF_TESTS=OFF -DHUFF_BENCH=OFF -DHUFF_EXAMPLES=OFF >/dev/null
cmake --build "$build" --target huff_codec huff

site=$(mktemp -d)
trap 'rm -rf "$site"' EXIT
echo "== python3 -m pip install --no-build-isolation ./python"
# A temporary target, not the system's Python; the source tree stays clean.
cp -r python "$site/src"
"$py" -m pip install --quiet --root-user-action=ignore --no-build-isolation --no-index --target "$site/lib" "$site/src"

echo "== pytest"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
lib=$(cd "$build" && pwd)/libhuff.so.$version
PYTHONPATH="$site/lib" HUFF_LIBRARY="$lib" HUFF_PROGRAM="$(cd "$build" && pwd)/huff" \
  "$py" -m pytest -q -p no:cacheprovider python/tests
