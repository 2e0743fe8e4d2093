#!/usr/bin/env bash
# compare-report.exe under Wine writing to a file: in the output code page
# of the console it runs in (set by cmd's chcp, on a terminal of its own),
# so that type and more show the accents; UTF-8 with no console.
# Usage: check_console_code_page.sh PROGRAM LINES (both .exe files).
set -euo pipefail
program=$1
lines=$2

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf 'abcd' > "$dir/first"
printf 'abXdef' > "$dir/second"
# Wine gives a console to a program whose input is a terminal, and none to
# one whose input is not.
wine "$lines" sizes difference 2 99 88 </dev/null > "$dir/expected.utf8"
grep -q $'\xc3' "$dir/expected.utf8" || { echo "the expected lines hold no accent to check"; exit 1; }

failed=0
check() {  # NAME, the file the report went to, the code page iconv names it by
  if ! iconv -f UTF-8 -t "$3" "$dir/expected.utf8" | cmp -s - "$2"; then
    echo "$1: the report is not in $3:"; od -An -tx1 "$2" | head -3
    failed=1
  fi
}

# The files differ: compare-report exits 1, as cmp does.
status=0
wine "$program" "$dir/first" "$dir/second" </dev/null > "$dir/no-console" || status=$?
[ "$status" -eq 1 ] || { echo "no console: exit status $status, not 1"; failed=1; }
check "no console" "$dir/no-console" UTF-8

first=$(winepath -w "$dir/first")
second=$(winepath -w "$dir/second")
for case in "850 CP850" "1252 WINDOWS-1252" "65001 UTF-8" "437 CP437"; do
  set -- $case
  report="$dir/console-$1"
  # No quotes inside cmd's line: Wine would escape them with backslashes,
  # which cmd does not read: the paths must hold no space.
  script -qec "wine cmd /c 'chcp $1 >nul & $(winepath -w "$program") $first $second > $(winepath -w "$report")'" \
    /dev/null >/dev/null </dev/null || true
  check "console in code page $1" "$report" "$2"
done
# The reason for a missing verdict, on redirected standard error, likewise:
# a folder is "ni un fichier ordinaire ni un p\xe9riph\xe9rique", whose
# accented e is 0x82 in code page 850.
mkdir "$dir/folder"
reasons="$dir/reasons-850"
script -qec "wine cmd /c 'chcp 850 >nul & $(winepath -w "$program") $(winepath -w "$dir/folder") $first 2> $(winepath -w "$reasons")'" \
  /dev/null >/dev/null </dev/null || true
if ! grep -q $'\x82' "$reasons" || grep -q $'\xc3' "$reasons"; then
  echo "redirected standard error is not in code page 850:"; od -An -tx1 "$reasons" | head -3
  failed=1
fi
[ "$failed" -eq 0 ] || exit 1
echo "compare-report: redirected output and reasons in the console's code page"
