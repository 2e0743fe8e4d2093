#!/usr/bin/env bash
# compare-report as outside checks run it: its exit codes and the exact
# bytes it prints (UTF-8, "\n" line ends), for files named outside
# Windows-1252, against the lines LINES prints from the texts table.
# Usage: check_compare_report.sh EMULATOR PROGRAM LINES (EMULATOR may be
# empty).
set -euo pipefail
emulator=$1
program=$2
lines=$3
# No terminal as input: Wine would give the program a console, whose code
# page a redirected report then takes.
run_program() { if [ -n "$emulator" ]; then "$emulator" "$@" </dev/null; else "$@" </dev/null; fi; }
run() { run_program "$program" "$@"; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf 'abcd' > "$dir/première-Ωmega"
printf 'abXdef' > "$dir/second-日本"

expected=$(run_program "$lines" sizes difference 2 99 88 | od -An -tx1)
[ -n "$expected" ] || { echo "no expected lines"; exit 1; }
actual=$(run "$dir/première-Ωmega" "$dir/second-日本" | od -An -tx1)
if [ "$actual" != "$expected" ]; then
  echo "report bytes differ:"; echo "expected:$expected"; echo "actual:  $actual"
  exit 1
fi

status=0
run "$dir/première-Ωmega" >/dev/null 2>&1 || status=$?
if [ "$status" -ne 2 ]; then
  echo "wrong use exited $status, not 2"
  exit 1
fi
# A report that cannot be written is a failure, not a verdict.
status=0
run "$dir/première-Ωmega" "$dir/second-日本" >/dev/full 2>/dev/null || status=$?
if [ "$status" -ne 1 ]; then
  echo "a report written to a full disk exited $status, not 1"
  exit 1
fi
# Nor is one whose reader went away (`compare-report a b | head -0`): the
# write fails and says so, rather than SIGPIPE ending the program (status
# 141 from the shell). The pipe's reading end is closed before the program
# starts, so that no reader can take the report first.
status=$(python3 - ${emulator:+"$emulator"} "$program" "$dir/première-Ωmega" "$dir/second-日本" <<'PYTHON' 2>/dev/null
import os, subprocess, sys
reader, writer = os.pipe()
os.close(reader)
print(subprocess.call(sys.argv[1:], stdout=writer))
PYTHON
)
if [ "$status" != 1 ]; then
  echo "a report written to a closed pipe exited $status, not 1 (negative: killed by that signal)"
  exit 1
fi
echo "compare-report: bytes and exit codes as expected"
