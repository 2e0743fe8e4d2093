#!/usr/bin/env bash
# Installs what is missing, cross-builds, and runs the Windows test suite
# under Wine, on an X server of its own with a window manager: the
# Windows twin of scripts/test.sh. Stops everything it started.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build-windows}"

if [ "${1:-}" != "--tests-only" ]; then
  BUILD_DIR="$build_dir" bash "$root/scripts/build-windows.sh" "$@"
fi

# The prefix lives in the build folder; under some locales this Wine
# cannot open names outside ASCII, so the locale is pinned.
export WINEPREFIX="$build_dir/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8 LANG=C.UTF-8
unset WINESERVER WINELOADER

# This Wine starts without its preloader, so a Linux heap placed at random
# can take the address of the page Wine maps for every program, and about
# one start in several thousand fails before the program runs: everything
# from here on runs with the address space's layout fixed.
if [ -z "${COMPARER_FIXED_LAYOUT:-}" ]; then
  COMPARER_FIXED_LAYOUT=1 exec setarch "$(uname -m)" --addr-no-randomize bash "${BASH_SOURCE[0]}" --tests-only
fi

xvfb_pid=
openbox_pid=
display_file=$(mktemp)
stop() {
  # Never wineserver -w: the prefix's services would keep it waiting.
  wineserver -k >/dev/null 2>&1 || true
  for pid in $openbox_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -f "$display_file"
}
trap stop EXIT

# The X server picks a free display and writes its number.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$display_file" ] && break
  sleep 0.1
done
[ -s "$display_file" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$display_file")"
# Without a window manager every window that closes costs seconds.
openbox >/dev/null 2>&1 &
openbox_pid=$!

# A server and a booted prefix before ctest: otherwise the prefix's
# services, started by the first test, hold ctest's output pipe open.
mkdir -p "$WINEPREFIX"
setsid wineserver -p </dev/null >/dev/null 2>&1
setsid wineboot -u </dev/null >/dev/null 2>&1

# No crash dialog (a crash under Xvfb would wait for a click until the
# timeout), and "MS Sans Serif", missing here, as a narrow font instead of a
# much wider fallback, since at the layouts' size even Liberation Sans runs
# "Deuxième fichier" into its path line. Nimbus Sans Narrow, of the same
# version on every Debian release, gives the widths Liberation Sans Narrow
# gave, which Debian 13's Liberation fonts no longer have.
settings="$build_dir/wine-settings.reg"
cat >"$settings" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\AeDebug]
"Auto"="1"

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes]
"MS Sans Serif"="Nimbus Sans Narrow"
REG
setsid wine regedit /S "$(winepath -w "$settings")" </dev/null >/dev/null 2>&1

# Each skipped test named with its reason, as scripts/test.sh does; a
# failing run ends here, with ctest's status.
bash "$root/scripts/run-ctest.sh" "$build_dir"

# The installer and the zip as a Windows user takes them, on a Wine prefix
# of their own.
bash "$root/tests/install/check_windows_package.sh" "$build_dir"
