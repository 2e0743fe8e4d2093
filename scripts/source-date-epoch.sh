#!/usr/bin/env bash
# Prints the time the packages stamp on what they hold, so that two builds
# of one commit give the same bytes: the commit's time, or outside a git
# checkout the date of the changelog's latest entry.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  echo "$SOURCE_DATE_EPOCH"
elif git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$root" log -1 --format=%ct
else
  date -d "$(sed -n 's/^ -- .*>  //p' "$root/packaging/changelog" | head -1)" +%s
fi
