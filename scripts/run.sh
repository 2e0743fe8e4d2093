#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$root/build" bash "$root/scripts/build.sh"
echo "The window is not there yet: build/bench/compare-report FIRST SECOND compares two files from the shell."
