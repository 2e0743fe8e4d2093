#!/usr/bin/env bash
# Installs what is missing, builds, and makes the Debian package in
# build-package/, passing any arguments to CMake's configure step.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# The commit's time for what the build and the archive stamp (resource
# times in the program, member times in the package): two builds of one
# commit give the same bytes.
SOURCE_DATE_EPOCH="$(bash "$root/scripts/source-date-epoch.sh")"
export SOURCE_DATE_EPOCH
# The package tool gives what it writes itself (debian-binary, the control
# files, the folders) the modes the umask leaves: the usual ones, whatever
# the caller's.
umask 022
# A build folder of its own, never one that scripts/build.sh or test.sh
# configured without that time; and built afresh when the time moves on,
# since what was stamped with the last one is not rebuilt otherwise.
build_dir="$root/build-package"
if [ "$(cat "$build_dir/source-date-epoch" 2>/dev/null)" != "$SOURCE_DATE_EPOCH" ]; then
  rm -rf --one-file-system "$build_dir"
  mkdir -p "$build_dir"
  echo "$SOURCE_DATE_EPOCH" >"$build_dir/source-date-epoch"
fi
BUILD_DIR="$build_dir" bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DCOMPARER_BUILD_TESTS=OFF "$@"
(cd "$build_dir" && cpack -G DEB >/dev/null)
ls "$build_dir"/comparer_*.deb
