#!/usr/bin/env bash
# The window as a screen reader meets it: a real X server with a window
# manager, a D-Bus session with the accessibility bus, and a listener
# registered on that bus before the program starts. screen_reader_check.py
# drives the program and checks what follows each run.
# Usage: check_screen_reader.sh PROGRAM
# Exits 77, saying why, where the X server or the accessibility bus cannot
# start.
set -euo pipefail
program="$(realpath "$1")"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
skip() { echo "SKIP: $*"; exit 77; }

for tool in Xvfb openbox xdotool xprop dbus-run-session dbus-send /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
/usr/bin/python3 -c "import pyatspi" 2>/dev/null || skip "Python's pyatspi is not installed"

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display of its own, whatever number is free.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
timeout 20 bash -c "until [ -s '$work/display' ]; do sleep 0.05; done" ||
  skip "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(cat "$work/display")"

# A window manager hands the focus back when a dialog closes, as on a desktop.
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
timeout 20 bash -c 'until xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"; do sleep 0.05; done' ||
  skip "openbox did not start: $(cat "$work/openbox.log")"

mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export HOME="$work" GSETTINGS_BACKEND=memory LC_ALL=C.UTF-8
mkdir "$work/files"
timeout 90 dbus-run-session -- bash -c '
  # The bus a screen reader listens on, started as a desktop starts it.
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
    >/dev/null 2>"$1/bus.log" || { echo "SKIP: the accessibility bus did not start: $(cat "$1/bus.log")"; exit 77; }
  exec /usr/bin/python3 "$2/screen_reader_check.py" "$3" "$1/files"
' _ "$work" "$here" "$program"
