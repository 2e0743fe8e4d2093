#!/usr/bin/env bash
# Installs what is missing, builds, and makes the Debian package in build/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$root/build" bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release
(cd "$root/build" && cpack -G DEB >/dev/null)
ls "$root"/build/comparer_*.deb
