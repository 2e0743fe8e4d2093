#!/usr/bin/env bash
# Builds the Debian package, the Windows installer and the zip twice, each
# time in a fresh clone of the checkout's last commit, the second cloned and
# built after the first is done, and wants the same bytes from both. The
# first is packaged after the README's build in its checkout, as a user
# who built the program first would; the second is cloned and built under
# umask 077, as a careful user's shell has it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for build in first second; do
  clone="$work/$build"
  (
    if [ $build = second ]; then
      umask 077
    fi
    # Left of ||, the subshell does not stop at a failure by itself.
    git clone --quiet --no-hardlinks "$root" "$clone" &&
      { [ $build != first ] || bash "$clone/scripts/build.sh"; } &&
      # Only what the packages need.
      bash "$clone/scripts/package.sh" -DCOMPARER_BUILD_TESTS=OFF &&
      bash "$clone/scripts/package-windows.sh" -DCOMPARER_BUILD_TESTS=OFF
  ) >"$work/$build.log" 2>&1 || { cat "$work/$build.log"; echo "the $build build failed"; exit 1; }
done

status=0
for package in build-package/comparer_*_amd64.deb build-windows/comparer-*-x64.msi build-windows/comparer-*-x64.zip; do
  first=("$work"/first/$package)
  name="$(basename "${first[0]}")"
  [ -f "${first[0]}" ] || { echo "no $package was built"; status=1; continue; }
  if ! cmp "${first[0]}" "$work/second/${first[0]#"$work/first/"}"; then
    echo "$name differs between two builds of one commit"
    status=1
  fi
done
[ $status -eq 0 ] && echo "reproducible: the .deb, .msi and .zip are the same bytes from two clones"
exit $status
