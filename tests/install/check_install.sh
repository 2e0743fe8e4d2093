#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR, checks what lands, validates
# the desktop entry and metainfo, and starts the installed program, then the
# one in the build folder, under Xvfb until each window shows with its class
# and icon, then closes it.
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
  bin/compare-report
  "share/applications/$app_id.desktop"
  "share/metainfo/$app_id.metainfo.xml"
  "share/icons/hicolor/scalable/apps/$app_id.svg"
  share/man/man1/comparer.1.gz
  share/man/fr/man1/comparer.1.gz
  share/man/man1/compare-report.1.gz
  share/man/fr/man1/compare-report.1.gz
  share/doc/comparer/copyright
  share/doc/comparer/changelog.gz
)
for size in 16 32 48 64 128 256; do
  expected+=("share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
for file in "${expected[@]}"; do
  [ -f "$root/$file" ] || { echo "not installed: $file"; exit 1; }
done
for program in comparer compare-report; do
  [ -x "$root/bin/$program" ] || { echo "$program is not executable"; exit 1; }
done

desktop-file-validate "$root/share/applications/$app_id.desktop"
bash "$(dirname "${BASH_SOURCE[0]}")/appstream_validate.sh" validate --explain "$root/share/metainfo/$app_id.metainfo.xml"

# Each program shows its window, found by its title, with the class the
# desktop entry names as StartupWMClass, exactly, and an icon of its own.
# A real X window, whatever the rest of the suite runs on.
wm_class="$(sed -n 's/^StartupWMClass=//p' "$root/share/applications/$app_id.desktop")"
unset QT_QPA_PLATFORM
export XDG_CONFIG_HOME="$stage/config" XDG_RUNTIME_DIR="$stage/runtime" XDG_DATA_HOME="$stage/data"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" && chmod 700 "$XDG_RUNTIME_DIR"
installed_data_dirs="$root/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
timeout 150 xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -u
  # Waits until the window carries the property, then prints it.
  property() {
    timeout 10 bash -c "until xprop -id $1 $2 | grep -q \"^$2(\"; do sleep 0.1; done" || true
    xprop -id "$1" "$2"
  }
  # Usage: check WHAT PROGRAM XDG_DATA_DIRS
  check() {
    XDG_DATA_DIRS="$3" "$2" 2>"$log" & program=$!
    window=$(timeout 60 xdotool search --sync --name "^Compare deux fichiers - " | head -1)
    [ -n "$window" ] || { echo "$1: no window; the program said:"; cat "$log"; kill $program; exit 1; }
    class="$(property "$window" WM_CLASS)"
    [ "$class" = "WM_CLASS(STRING) = \"comparer\", \"$wm_class\"" ] ||
      { echo "$1: window class is not \"$wm_class\": $class"; kill $program; exit 1; }
    property "$window" _NET_WM_ICON | grep -q "^_NET_WM_ICON(CARDINAL) = " ||
      { echo "$1: window has no icon"; kill $program; exit 1; }
    # No window manager runs here to pass on a close request: end it.
    kill $program
    wait $program || true
    timeout 10 bash -c "while xprop -id $window >/dev/null 2>&1; do sleep 0.1; done"
  }
  log="$1" wm_class="$2"
  # Installed, as a desktop starts it: the icon theme, whose hicolor index
  # is in the system share, holds the icon.
  check "installed" "$3" "$4"
  # Not installed, with no icon theme at all: the icon built into the program.
  check "build folder" "$5" "$6"
' _ "$stage/program.log" "$wm_class" "$root/bin/comparer" "$installed_data_dirs" \
    "$build_dir/app/comparer" "$stage/no-data"
echo "install check passed"
