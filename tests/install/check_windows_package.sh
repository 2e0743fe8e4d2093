#!/usr/bin/env bash
# Builds the installer and the zip, and takes them through what a Windows
# user does, under Wine on a prefix of its own: install, start, upgrade to a
# later version, refuse the earlier one, uninstall; then the zip's files,
# and its program started where it was unpacked. Also how the packaged
# programs are built: stripped, with their version and manifest, stack
# canaries, ASLR and DEP.
# Usage: check_windows_package.sh BUILD_DIR (built by scripts/test-windows.sh,
# on whose X server and window manager, in DISPLAY, this runs).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build_dir="$(cd "$1" && pwd)"
objdump=x86_64-w64-mingw32-objdump

fail() { echo "windows package check: $*" >&2; exit 1; }

packages="$(BUILD_DIR="$build_dir" bash "$root/scripts/package-windows.sh")"
msi="$(sed -n '/\.msi$/p' <<<"$packages")"
zip="$(sed -n '/\.zip$/p' <<<"$packages")"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build_dir/CMakeCache.txt")"
# The same tree as a later version, built as little as the packages need.
IFS=. read -r major minor patch <<<"$version"
later_version="$major.$minor.$((patch + 1))"
later_build="$build_dir/later-version"
later_packages="$(BUILD_DIR="$later_build" bash "$root/scripts/package-windows.sh" \
  -DCOMPARER_VERSION="$later_version" -DCOMPARER_BUILD_TESTS=OFF)"
later_msi="$(sed -n '/\.msi$/p' <<<"$later_packages")"

for program in "$build_dir/app/comparer.exe" "$build_dir/report/compare-report.exe"; do
  headers="$("$objdump" -p "$program")"
  for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
    grep -qw "$flag" <<<"$headers" || fail "$program lacks $flag"
  done
  ! "$objdump" -h "$program" | grep -q '\.debug' || fail "$program is not stripped"
  # libssp, linked in only when some function has a canary.
  grep -aq 'stack smashing detected' "$program" || fail "$program has no stack protector"
  # The version resource's strings are UTF-16.
  resources="$(strings -el "$program")"
  grep -qx "$version" <<<"$resources" || fail "$program carries no version $version"
  grep -qx "$(basename "$program")" <<<"$resources" || fail "$program names another original file"
  grep -aq "version=\"$version.0\"" "$program" || fail "$program's manifest is not of version $version"
  # Every resource tagged French (France), as its version strings are.
  languages="$(x86_64-w64-mingw32-windres -i "$program" -O rc | sed -n 's/^LANGUAGE //p' | sort -u | tr '\n' ' ')"
  [ "$languages" = "12, 1 " ] || fail "$program's resources are of the languages $languages"
done
grep -aq '>UTF-8</activeCodePage>' "$build_dir/report/compare-report.exe" ||
  fail "compare-report.exe does not ask for UTF-8 as its code page"

# What the installer's tables hold: every GUID in upper case, as Windows
# Installer wants, and the shortcut's tooltip, the program's description.
description="$(x86_64-w64-mingw32-windres -i "$build_dir/app/comparer.exe" -O rc |
  sed -n 's/^ *VALUE "FileDescription", "\(.*\)"$/\1/p')"
/usr/bin/python3 - "$msi" "$description" <<'PYTHON' || fail "the installer's tables are not as Windows Installer wants them"
import re, sys, tempfile
import gi
gi.require_version("Libmsi", "1.0")
from gi.repository import Libmsi

path, description = sys.argv[1], sys.argv[2]
database = Libmsi.Database.new(path, Libmsi.DbFlags.READONLY, None)
def values(sql):
    query = Libmsi.Query.new(database, sql)
    query.execute(None)
    while (record := query.fetch()) is not None:
        yield from (record.get_string(i) for i in range(1, record.get_field_count() + 1))
guid = re.compile(r"[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}")
failed = False
for table in ("Property", "Upgrade", "Component", "Shortcut", "File", "Registry"):
    for value in values(f"SELECT * FROM `{table}`"):
        for found in guid.findall(value or ""):
            if found != found.upper():
                print(f"{table} holds the lower-case GUID {found}")
                failed = True
shortcuts = list(values("SELECT `Description` FROM `Shortcut`"))
if shortcuts != [description]:
    print(f"the shortcut's description is {shortcuts}, not [{description!r}]")
    failed = True
# French, for the installed programs' list, and a string table marked with
# the code page of the bytes it holds (the downgrade message's accents).
language = list(values("SELECT `Value` FROM `Property` WHERE `Property` = 'ProductLanguage'"))
template = Libmsi.SummaryInfo.new(database, 0).get_string(Libmsi.Property.TEMPLATE)
if language != ["1036"] or template != "x64;1036":
    print(f"the product's language is {language}, the package's {template!r}, not French (1036)")
    failed = True
with tempfile.TemporaryFile() as exported:
    database.export("_ForceCodepage", exported.fileno())
    exported.seek(0)
    code_page = exported.read().split(b"\t")[0].split()
if code_page != [b"1252"]:
    print(f"the string table's code page is {code_page}, not 1252")
    failed = True
downgrade = list(values("SELECT `Description` FROM `LaunchCondition`"))
if downgrade != ["Une version plus récente de comparer est déjà installée."]:
    print(f"the downgrade message reads {downgrade}")
    failed = True
sys.exit(1 if failed else 0)
PYTHON

work="$(mktemp -d)"
export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
# No menu entries or file types leak into the Linux desktop.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset WINESERVER WINELOADER
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$WINEPREFIX"
setsid wineserver -p </dev/null >/dev/null 2>&1
setsid wineboot -u </dev/null >/dev/null 2>&1

drive_c="$WINEPREFIX/drive_c"
install_folder="$drive_c/Program Files/comparer"
# Windows puts a per-machine shortcut in the Start menu of all users; Wine 8
# gives the installer the user's own Start menu for it.
shortcut_places=("$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
                 "$drive_c/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs")
shortcuts() { find "${shortcut_places[@]}" -maxdepth 1 -name 'Compare deux fichiers.lnk' 2>/dev/null; }
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

msiexec() { wine msiexec "$@" </dev/null >/dev/null 2>&1; }
# Prints "DisplayVersion NoModify Language Publisher" of each entry of the
# installed programs' list named comparer, one line each.
entries() {
  wine reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' | awk '
    function entry() { if (name == "comparer") print version " " no_modify " " language " " publisher }
    /^HKEY_/ { entry(); name = version = no_modify = language = publisher = "" }
    $1 == "DisplayName" { name = $3 }
    $1 == "DisplayVersion" { version = $3 }
    $1 == "NoModify" { no_modify = "NoModify=" $3 }
    $1 == "Language" { language = "Language=" $3 }
    $1 == "Publisher" { publisher = $0; sub(/^ *Publisher +REG_SZ +/, "", publisher) }
    END { entry() }'
}
# The icon that list shows, as the installer registered it with the product.
product_icon() {
  wine reg query 'HKLM\Software\Classes\Installer\Products' /s 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *ProductIcon *REG_SZ *//p'
}
# Starts a program, waits for its window by title, closes the window as a
# user does, and waits for the program to end.
starts_and_closes() {
  wine "$1" </dev/null >/dev/null 2>&1 &
  local program=$!
  local window
  window="$(timeout 60 xdotool search --sync --name '^Compare deux fichiers - ' | head -1)" || true
  [ -n "$window" ] || { kill $program 2>/dev/null; fail "$1 showed no window"; }
  # On a loaded machine the key can reach the window before it is active,
  # and is lost: the user presses it again.
  local attempt
  for attempt in $(seq 10); do
    xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4 2>/dev/null || true
    timeout 3 tail --pid=$program -f /dev/null && return 0
  done
  kill $program 2>/dev/null
  fail "$1 did not end when closed"
}
notice="$(sed -n 's/^COMPARER_MAKER_NOTICE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")"

msiexec /i "$(winepath -w "$msi")" /qn || fail "installing $msi failed"
[ -f "$install_folder/comparer.exe" ] || fail "comparer.exe is not in Program Files\\comparer"
[ -f "$install_folder/compare-report.exe" ] || fail "compare-report.exe is not in Program Files\\comparer"
[ -f "$install_folder/LICENSE.txt" ] || fail "the licence is not in Program Files\\comparer"
[ "$(shortcuts | wc -l)" -eq 1 ] || fail "no Start-menu shortcut"
[ "$(entries)" = "$version NoModify=0x1 Language=0x40c $notice" ] || fail "installed programs list: $(entries)"
icon="$(product_icon)"
[ -n "$icon" ] && [ -f "$(winepath -u "$icon")" ] || fail "no icon for the installed programs' list: '$icon'"
starts_and_closes 'C:\Program Files\comparer\comparer.exe'

msiexec /i "$(winepath -w "$later_msi")" /qn || fail "upgrading to $later_version failed"
[ "$(entries)" = "$later_version NoModify=0x1 Language=0x40c $notice" ] || fail "after the upgrade the list holds: $(entries)"
cmp -s "$install_folder/comparer.exe" "$later_build/app/comparer.exe" || fail "the upgrade left the earlier program"
if msiexec /i "$(winepath -w "$msi")" /qn; then
  fail "$version installed over $later_version"
fi
[ "$(entries)" = "$later_version NoModify=0x1 Language=0x40c $notice" ] || fail "after the refused downgrade the list holds: $(entries)"

msiexec /x "$(winepath -w "$later_msi")" /qn || fail "uninstalling failed"
[ ! -e "$install_folder" ] || fail "uninstalling left $(ls -A "$install_folder" | tr '\n' ' ')in Program Files\\comparer"
[ -z "$(shortcuts)" ] || fail "uninstalling left the shortcut $(shortcuts)"
[ -z "$(entries)" ] || fail "uninstalling left the entry $(entries)"
[ -z "$(product_icon)" ] || fail "uninstalling left the product's icon registered"
! wine reg query 'HKLM\Software\comparer' >/dev/null 2>&1 || fail "uninstalling left HKLM\\Software\\comparer"

listed="$(unzip -Z1 "$zip" | LC_ALL=C sort | tr '\n' ' ')"
[ "$listed" = "LICENSE.txt LISEZMOI.txt README.txt compare-report.exe comparer.exe " ] || fail "the zip holds: $listed"
unpacked="$drive_c/portable"
mkdir -p "$unpacked"
unzip -q "$zip" -d "$unpacked"
starts_and_closes 'C:\portable\comparer.exe'
# compare-report.exe, unpacked beside it, runs from a console, and exits
# with 1, as the files differ.
status=0
report="$(wine 'C:\portable\compare-report.exe' 'C:\portable\LICENSE.txt' 'C:\portable\README.txt' 2>/dev/null </dev/null)" ||
  status=$?
report="$(head -1 <<<"$report")"
sizes_differ="$(wine "$build_dir/tests/print_report_lines.exe" sizes 2>/dev/null </dev/null)"
[ -n "$sizes_differ" ] && [ "$report" = "$sizes_differ" ] && [ "$status" -eq 1 ] ||
  fail "the zip's compare-report.exe reported: $report (exit status $status)"
echo "windows package check passed"
