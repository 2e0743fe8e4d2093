#!/usr/bin/env bash
# Installs what is missing, builds, and makes the Debian package in build/,
# passing any arguments to CMake's configure step.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The commit's time for what the build and the archive stamp (resource
# times in the program, member times in the package): two builds of one
# commit give the same bytes.
SOURCE_DATE_EPOCH="$(bash "$root/scripts/source-date-epoch.sh")"
export SOURCE_DATE_EPOCH
BUILD_DIR="$root/build" bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release "$@"
(cd "$root/build" && cpack -G DEB >/dev/null)
ls "$root"/build/comparer_*.deb
