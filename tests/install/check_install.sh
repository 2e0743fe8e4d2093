#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR, checks what lands, validates
# the desktop entry and metainfo, and starts the installed program under
# Xvfb until its window shows, then closes it.
# Usage: check_install.sh BUILD_DIR APP_ID
set -euo pipefail
build_dir="$1"
app_id="$2"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT

DESTDIR="$stage" cmake --install "$build_dir" --prefix /usr >/dev/null
root="$stage/usr"
expected=(
  bin/comparer
  "share/applications/$app_id.desktop"
  "share/metainfo/$app_id.metainfo.xml"
  "share/icons/hicolor/scalable/apps/$app_id.svg"
)
for size in 16 32 48 64 128 256; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
for file in "${expected[@]}"; do
  [ -f "$root/$file" ] || { echo "not installed: $file"; exit 1; }
done
[ -x "$root/bin/comparer" ] || { echo "comparer is not executable"; exit 1; }

desktop-file-validate "$root/share/applications/$app_id.desktop"
appstreamcli validate --no-net --explain "$root/share/metainfo/$app_id.metainfo.xml"

# The installed program shows its window, found by its title and class.
# A real X window, whatever the rest of the suite runs on.
unset QT_QPA_PLATFORM
export XDG_CONFIG_HOME="$stage/config" XDG_RUNTIME_DIR="$stage/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
timeout 100 xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  "$1" 2>"$2" & program=$!
  window=$(timeout 60 xdotool search --sync --name "^Compare deux fichiers - " | head -1)
  [ -n "$window" ] || { echo "no window; the program said:"; cat "$2"; kill $program; exit 1; }
  # The class the desktop entry names as StartupWMClass.
  timeout 5 xdotool search --class "^Comparer$" >/dev/null || { echo "window class is not Comparer"; kill $program; exit 1; }
  # No window manager runs here to pass on a close request: end it.
  kill $program
  wait $program || true
' _ "$root/bin/comparer" "$stage/program.log"
echo "install check passed"
