#!/usr/bin/env bash
# Runs the tests of a build folder with ctest, then names each skipped test
# with the reason it printed: ctest says only that a test was skipped, and
# its JUnit file keeps what the test printed. Exits with ctest's status.
# Usage: run-ctest.sh BUILD_DIR
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir=$1

junit="$build_dir/Testing/results.xml"
rm -f "$junit"
status=0
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" --output-junit "$junit" || status=$?
if [ -s "$junit" ]; then
  python3 "$root/scripts/skipped-tests.py" "$junit" || true
fi
exit "$status"
