#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails unless the build folder holds every test suite its configuration
# declares: a build without GoogleTest, or with a suite missing, is not a
# build whose tests passed.
#   bash scripts/check-suites.sh <build folder>
set -euo pipefail
build=${1:?build folder}
list=$build/test-suites.txt
if [ ! -s "$list" ]; then
  echo "error: $build has no tests: GoogleTest was not found (libgtest-dev; see the configure output above)" >&2
  exit 1
fi
missing=0
while read -r suite; do
  [ -z "$suite" ] || [ -x "$suite" ] || { echo "error: test suite not built: $suite" >&2; missing=1; }
done <"$list"
exit $missing
