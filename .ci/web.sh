#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The page: built with Debian's emscripten (make web), then tested in
# headless Chromium through Selenium against the program's archives
# (web/test_page.py), a 200 MB file among them; its pictures of the page at
# a phone's size and a laptop's are left in $build/screenshots.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh web
build=${BUILD:-build-web-ci}
echo "== make web ($build)"
make --no-print-directory web WEB_BUILD="$build"
ls -l "$build/site"
echo "== the program the archives are compared with"
native=$(bash .ci/native.sh)
echo "== the page in Chromium"
rm -rf "$build/screenshots"
HUFF_SITE="$PWD/$build/site" HUFF_PROGRAM="$native/huff" HUFF_WEB_LARGE=200 HUFF_SCREENSHOTS="$PWD/$build/screenshots" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider web/test_page.py
