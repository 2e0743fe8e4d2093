#!/usr/bin/env bash
# Runs comparisons through the real open dialog with a home and XDG folders
# of their own, then fails if anything was written under them: the program
# keeps no settings, its dialogs' included. Only the font library's cache
# may appear.
set -euo pipefail
test_program="$1"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT

HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_STATE_HOME="$home/.local/state" XDG_CACHE_HOME="$home/.cache" \
  "$test_program" reportsBetweenItsStartAndEndLines dialogsOpenWhereTheLastFileWasChosen \
  dialogsKeepTheirViewFromOneToTheNext >/dev/null

written="$(find "$home" -mindepth 1 -not -type d -not -path "$home/.cache/fontconfig/*")"
if [ -n "$written" ]; then
  echo "written during the comparisons:"
  echo "$written"
  exit 1
fi
echo "nothing written"
