#!/usr/bin/env bash
# Installs what is missing and cross-builds the Windows programs with
# mingw-w64 into build-windows/ (or the folder given as BUILD_DIR), passing
# any further arguments to CMake's configure step.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build-windows}"

bash "$root/scripts/setup.sh" --windows
cmake -S "$root" -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
for program in app/comparer.exe report/compare-report.exe; do
  if [ -f "$build_dir/$program" ]; then
    echo "Built $build_dir/$program"
  fi
done
