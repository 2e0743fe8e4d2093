#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite; then
# names each skipped test with the reason it gave.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"

BUILD_DIR="$build_dir" bash "$root/scripts/build.sh" "$@"
export QT_QPA_PLATFORM=offscreen
# ctest says only that a test was skipped; its JUnit file keeps what the
# test printed, where the reason is. The run's status stays ctest's.
junit="$build_dir/Testing/results.xml"
rm -f "$junit"
status=0
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" --output-junit "$junit" || status=$?
if [ -s "$junit" ]; then
  python3 "$root/scripts/skipped-tests.py" "$junit" || true
fi
exit "$status"
