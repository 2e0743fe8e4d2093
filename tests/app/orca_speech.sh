#!/usr/bin/env bash
# What the screen reader Orca says of one comparison, read from its debug
# log: the program and Orca on a display of their own, with a window
# manager and the accessibility bus, a comparison of two small files
# driven from the keyboard, then every line Orca spoke from the last
# Return on. Not part of the suite: for those who have Orca, to hear what
# a blind user hears.
# Usage: orca_speech.sh PROGRAM [FIRST SECOND]
# Without files, it compares two that differ in their second byte. Orca's
# whole debug log is kept where ORCA_LOG names, if it does.
set -euo pipefail
program="$(realpath "$1")"
for tool in orca script Xvfb openbox xdotool xprop dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done

work="$(mktemp -d)"
pids=()
cleanup() {
  [ -z "${ORCA_LOG:-}" ] || cp "$work/orca.log" "$ORCA_LOG" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ $# -ge 3 ]; then
  first="$(realpath "$2")" second="$(realpath "$3")"
else
  first="$work/first" second="$work/second"
  printf 'abc' >"$first"
  printf 'acc' >"$second"
fi

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
timeout 20 bash -c "until [ -s '$work/display' ]; do sleep 0.05; done"
export DISPLAY=":$(cat "$work/display")"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
timeout 20 bash -c 'until xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"; do sleep 0.05; done'

mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export HOME="$work" GSETTINGS_BACKEND=memory
export LANG="${LANG:-C.UTF-8}"

dbus-run-session -- bash -c '
  set -euo pipefail
  work="$1" program="$2" first="$3" second="$4"
  log="$work/orca.log"
  # Until the log shows this, waiting at most a minute for it.
  wait_for() {
    timeout 60 bash -c "until grep -q -- \"\$0\" \"$log\" 2>/dev/null; do sleep 0.2; done" "$1" ||
      { echo "Orca never said: $1; its log ends:" >&2; tail -n 20 "$log" >&2; exit 1; }
  }
  # Without a speech server Orca still logs what it would say. Its log
  # goes to a terminal, where it is written line by line; in a file most
  # of it would wait in a buffer until Orca ends.
  script --quiet --flush --command "orca --replace --debug-file=/dev/tty" "$log" >/dev/null 2>&1 </dev/null &
  wait_for "registering listener for: window:destroy"
  QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$program" >"$work/program.log" 2>&1 &
  wait_for "SPEECH OUTPUT: .Comparer"
  xdotool key Return
  # The dialogs by their titles, which Orca says once their name box has
  # the focus.
  wait_for "SPEECH OUTPUT: .Choisissez un PREMIER"
  xdotool type --delay 20 "$first"
  xdotool key Return
  wait_for "SPEECH OUTPUT: .Choisissez un SECOND"
  xdotool type --delay 20 "$second"
  mark=$(wc -l <"$log")
  xdotool key Return
  wait_for "Comparaison termin"
  # What comes of the end line, once Orca has had the time to say it.
  sleep 3
  tail -n +"$mark" "$log" | tr -d "\r" >"$work/spoken.log"
' _ "$work" "$program" "$first" "$second"

# What Orca spoke, without the keys it echoes as they are typed (one or two
# bare words: "d", "slash", "left shift", "return"); a message goes on over
# the lines that follow it, up to the next timestamped one.
awk '
  /^[0-9:.]+ - / { speaking = /- SPEECH OUTPUT: / && !/SPEECH OUTPUT: \x27[[:alpha:]]+( [[:alpha:]]+)? ?\x27 \{/ }
  speaking' "$work/spoken.log"
