#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite; then
# names each skipped test with the reason it gave.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"

BUILD_DIR="$build_dir" bash "$root/scripts/build.sh" "$@"
export QT_QPA_PLATFORM=offscreen
bash "$root/scripts/run-ctest.sh" "$build_dir"
