#!/usr/bin/env bash
# compare-report as outside checks run it: its exit statuses (cmp's: 0 the
# same, 1 different, 2 trouble), the exact bytes it prints (UTF-8, "\n"
# line ends) for files named outside Windows-1252, against the lines LINES
# prints from the texts table, and the one reason line on standard error
# for each run with no verdict.
# Usage: check_compare_report.sh EMULATOR PROGRAM LINES (EMULATOR may be
# empty: a Windows build runs under it).
set -euo pipefail
emulator=$1
program=$2
lines=$3
# No terminal as input: Wine would give the program a console, whose code
# page a redirected report then takes.
run_program() { if [ -n "$emulator" ]; then "$emulator" "$@" </dev/null; else "$@" </dev/null; fi; }
run() { run_program "$program" "$@"; }
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
skip() { echo "skipped: $*"; }

dir=$(mktemp -d)
holder=
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null; chmod -R u+rwx "$dir"; rm -rf "$dir"' EXIT
printf 'abcd' > "$dir/première-Ωmega"
printf 'abXdef' > "$dir/second-日本"
printf 'abcd' > "$dir/same"
printf 'abXd' > "$dir/differs"
printf 'abcd' > "$dir/-s"
mkdir "$dir/folder"

expect_lines() { run_program "$lines" "$@" | od -An -tx1; }
identical=$(expect_lines identical)
sizes_and_difference=$(expect_lines sizes difference 2 99 88)
difference=$(expect_lines difference 2 99 88)
[ -n "$identical" ] || { echo "no expected lines"; exit 1; }

# Runs the program on the arguments after NAME STATUS STDOUT STDERR:
# the exit status must be STATUS; standard output's bytes (as od shows
# them) STDOUT; standard error one line holding STDERR (a grep pattern),
# or nothing when STDERR is empty.
check() {
  local name=$1 status=$2 out=$3 err=$4
  shift 4
  local got=0
  run "$@" >"$dir/out" 2>"$dir/err" || got=$?
  local printed
  printed=$(od -An -tx1 <"$dir/out")
  [ "$got" -eq "$status" ] || fail "$name: exited $got, not $status"
  [ "$printed" = "$out" ] || fail "$name: printed$printed, not$out"
  if [ -z "$err" ]; then
    [ ! -s "$dir/err" ] || fail "$name: said on standard error: $(cat "$dir/err")"
  elif [ "$(wc -l <"$dir/err")" -ne 1 ] || ! grep -q -- "$err" "$dir/err"; then
    fail "$name: said on standard error '$(cat "$dir/err")', not one line with '$err'"
  fi
}

first="$dir/première-Ωmega"
second="$dir/second-日本"
hint="essayez « compare-report --help »"
check "identical"              0 "$identical" "" "$dir/same" "$first"
check "sizes and differences"  1 "$sizes_and_difference" "" "$first" "$second"
check "differences"            1 "$difference" "" "$first" "$dir/differs"
check "quiet, identical"       0 "" "" -s "$dir/same" "$first"
check "quiet, different"       1 "" "" --quiet "$first" "$second"
check "quiet after the paths"  1 "" "" "$first" "$second" -s
check "quiet, no verdict"      2 "" "missing : ce fichier n'existe pas" -s "$first" "$dir/missing"
check "a file named -s"        0 "$identical" "" -- "$dir/-s" "$first"
check "missing first"          2 "" "^compare-report : $dir/missing : ce fichier n'existe pas$" "$dir/missing" "$first"
check "missing second"         2 "" "second-日本/x : ce fichier n'existe pas$" "$first" "$second/x"
check "folder"                 2 "" "folder : ce n'est ni un fichier ordinaire" "$dir/folder" "$first"
mkfifo "$dir/fifo"
check "FIFO"                   2 "" "fifo : ce n'est ni un fichier ordinaire ni un périphérique de type bloc$" "$dir/fifo" "$first"
check "character device"       2 "" "/dev/null : ce n'est ni un fichier ordinaire" "$first" /dev/null
check "same file twice"        2 "" "première-Ωmega : ce fichier est donné deux fois$" "$first" "$first"
check "no path"                2 "" "il faut deux fichiers ; $hint" 
check "one path"               2 "" "il faut deux fichiers ; $hint" "$first"
check "three paths"            2 "" "il faut deux fichiers ; $hint" "$first" "$second" "$dir/same"
check "unknown option"         2 "" "option inconnue « --frobnicate » ; $hint" --frobnicate "$first" "$second"
check "option after --"        2 "" "-x : ce fichier n'existe pas" "$first" -- -x

# Help and version go to standard output and end with 0; on Windows, /?
# asks for the help too.
help_options=(--help)
[ -z "$emulator" ] || help_options+=('/?')
for option in "${help_options[@]}"; do
  status=0
  run "$option" "$first" >"$dir/out" 2>"$dir/err" || status=$?
  [ "$status" -eq 0 ] && grep -q "^Utilisation : compare-report \[OPTION\]... PREMIER SECOND" "$dir/out" &&
    grep -q "^Code de sortie : 0 si les fichiers sont identiques, 1 s'ils diffèrent," "$dir/out" &&
    [ ! -s "$dir/err" ] || fail "$option: exited $status, printed $(head -1 "$dir/out")"
done
status=0
run --version >"$dir/out" || status=$?
[ "$status" -eq 0 ] && grep -qx "compare-report (comparer) [0-9]*\.[0-9]*\.[0-9]*" "$dir/out" ||
  fail "--version: exited $status, printed $(cat "$dir/out")"

# A report that cannot be written is trouble, not a verdict.
status=0
run "$first" "$second" >/dev/full 2>"$dir/err" || status=$?
[ "$status" -eq 2 ] && grep -q "le rapport n'a pas pu être écrit" "$dir/err" ||
  fail "a report written to a full disk exited $status, said '$(cat "$dir/err")'"
# Nor is one whose reader went away (`compare-report a b | head -0`): the
# write fails and says so, rather than SIGPIPE ending the program (status
# 141 from the shell). The pipe's reading end is closed before the program
# starts, so that no reader can take the report first.
status=$(python3 - ${emulator:+"$emulator"} "$program" "$first" "$second" <<'PYTHON' 2>/dev/null
import os, subprocess, sys
reader, writer = os.pipe()
os.close(reader)
print(subprocess.call(sys.argv[1:], stdout=writer, stderr=subprocess.DEVNULL))
PYTHON
)
[ "$status" = 2 ] || fail "a report written to a closed pipe exited $status, not 2 (negative: killed by that signal)"

if [ -n "$emulator" ]; then
  # Unix permissions and other programs' holds do not reach a Windows
  # program run under the emulator as they reach a Linux one (its own
  # tests hold files from Windows programs).
  skip "unreadable, held and memory limit: Linux only"
else
  check "/? names a file here" 2 "" "^compare-report : /? : ce fichier n'existe pas$" '/?' "$first"

  # Held: another program has it open for writing (which refuses the read
  # lease), or holds its lock.
  printf 'abcd' > "$dir/written"
  exec 3>>"$dir/written"
  check "open for writing elsewhere" 2 "" "written : ce fichier est verrouillé ou en cours d'écriture par un autre programme$" \
    "$first" "$dir/written" 3>&-
  exec 3>&-
  printf 'abcd' > "$dir/locked"
  mkfifo "$dir/locked-ready" "$dir/unlock"
  python3 -c 'import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDONLY); fcntl.flock(fd, fcntl.LOCK_EX)
open(sys.argv[2], "w").close(); open(sys.argv[3]).read()' "$dir/locked" "$dir/locked-ready" "$dir/unlock" &
  holder=$!
  : <"$dir/locked-ready"
  check "locked elsewhere" 2 "" "locked : ce fichier est verrouillé ou en cours d'écriture" "$dir/locked" "$first"
  : >"$dir/unlock"
  wait "$holder"; holder=

  # Not readable: root reads anything, so the run drops to another user.
  printf 'abcd' > "$dir/unreadable"
  chmod 000 "$dir/unreadable"
  chmod o+rx "$dir"
  chmod o+r "$first"
  if [ "$(id -u)" -ne 0 ]; then
    check "unreadable" 2 "" "unreadable : lecture impossible : .\+" "$dir/unreadable" "$first"
  elif command -v setpriv >/dev/null; then
    program_as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$saved" "$@"; }
    saved=$program; program=program_as_nobody
    check "unreadable" 2 "" "unreadable : lecture impossible : .\+" "$dir/unreadable" "$first"
    program=$saved
  else
    skip "unreadable: run as root, and no setpriv to drop to another user"
  fi

  # Memory that runs out ends with no verdict and a reason, never with an
  # abort: two very large sparse files, with room for their mappings and
  # little more.
  truncate -s 15T "$dir/large-first" "$dir/large-second" 2>/dev/null || true
  if [ "$(stat -c %s "$dir/large-first" 2>/dev/null)" = $((15 << 40)) ]; then
    status=0
    (ulimit -v $(((30 << 30) + (256 << 10))); "$program" "$dir/large-first" "$dir/large-second") \
      >"$dir/out" 2>"$dir/err" || status=$?
    case $status in
      0) grep -q . "$dir/out" || fail "memory limit: a verdict with no report" ;;
      2) [ "$(wc -l <"$dir/err")" -eq 1 ] && grep -q "^compare-report : " "$dir/err" ||
           fail "memory limit: no verdict, and said '$(cat "$dir/err")'" ;;
      *) fail "memory limit: exited $status (134: an abort)" ;;
    esac
  else
    skip "memory limit: this file system holds no 15 TiB sparse file"
  fi
fi

[ "$failures" -eq 0 ] || { echo "$failures checks failed"; exit 1; }
echo "compare-report: statuses, bytes and reasons as expected"
