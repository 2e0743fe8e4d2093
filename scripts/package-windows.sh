#!/usr/bin/env bash
# Installs what is missing, cross-builds the Release configuration into
# build-windows/ (or the folder given as BUILD_DIR), passing any further
# arguments to CMake's configure step, and makes there the installer
# comparer-VERSION-x64.msi and the portable comparer-VERSION-x64.zip. Two
# runs on the same commit give the same bytes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build-windows}"

SOURCE_DATE_EPOCH="$(bash "$root/scripts/source-date-epoch.sh")"
export SOURCE_DATE_EPOCH
# Archive and cabinet times are local ones: the same everywhere in UTC.
export TZ=UTC
BUILD_DIR="$build_dir" bash "$root/scripts/build-windows.sh" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null

cached() { sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt"; }
version="$(cached CMAKE_PROJECT_VERSION)"
notice="$(cached COMPARER_MAKER_NOTICE)"
commit="$(git -C "$root" rev-parse HEAD 2>/dev/null || echo "$SOURCE_DATE_EPOCH")"
packaging="$root/packaging/windows"
msi="$build_dir/comparer-$version-x64.msi"
zip="$build_dir/comparer-$version-x64.zip"

# What both packages hold, as a Windows user reads text: CRLF, and the
# readme texts in UTF-8 with the mark that tells Notepad so.
stage="$build_dir/package"
rm -rf "$stage" "$msi" "$zip"
mkdir -p "$stage"
cp "$build_dir/app/comparer.exe" "$build_dir/report/compare-report.exe" "$stage/"
sed 's/$/\r/' "$root/LICENSE" >"$stage/LICENSE.txt"
for readme in LISEZMOI.txt README.txt; do
  { printf '\xef\xbb\xbf'; sed "s/@VERSION@/$version/; s/\$/\r/" "$packaging/$readme"; } >"$stage/$readme"
done
# The zip stores each member's Unix mode: the same ones whatever the
# caller's umask.
chmod 0755 "$stage"/*.exe
chmod 0644 "$stage"/*.txt
touch -d "@$SOURCE_DATE_EPOCH" "$stage"/*

# The ProductCode is the same for every build of a version; the package
# code differs with the commit. Both are name-based, under the UpgradeCode.
upgrade_code="$(sed -n 's/.*UpgradeCode="\([^"]*\)".*/\1/p' "$packaging/comparer.wxs")"
name_uuid() { /usr/bin/python3 -c 'import sys, uuid; print(str(uuid.uuid5(uuid.UUID(sys.argv[1]), sys.argv[2])).upper())' "$upgrade_code" "$1"; }
product_code="$(name_uuid "comparer $version")"
package_code="$(name_uuid "comparer $version $commit")"

# The values the installer's source takes, in a file: wixl reads text
# given with -D in the C locale and fails on any letter outside ASCII. It
# puts them into the attributes as they are, with no entities to decode.
cat >"$build_dir/package-values.wxi" <<WXI
<?xml version="1.0" encoding="utf-8"?>
<Include>
  <?define Version = "$version" ?>
  <?define ProductCode = "$product_code" ?>
  <?define Manufacturer = "$notice" ?>
  <?define StageDir = "package" ?>
  <?define IconFile = "platform/win32-gui/comparer.ico" ?>
</Include>
WXI
# wixl takes only relative source paths, from the folder it runs in.
(cd "$build_dir" && wixl -a x64 -I . -o "$msi" "$packaging/comparer.wxs")
# wixl stamps a random package code and the time it ran: both replaced.
# It also marks the string table neutral (code page 0) while it holds the
# downgrade message's accents in Windows-1252, and the package's languages
# English whatever the product's: both set to what the source says.
code_page="$(sed -n 's/.* Codepage="\([0-9]*\)".*/\1/p' "$packaging/comparer.wxs")"
language="$(sed -n 's/.* Language="\([0-9]*\)".*/\1/p' "$packaging/comparer.wxs")"
/usr/bin/python3 - "$msi" "{$package_code}" "$SOURCE_DATE_EPOCH" "$code_page" "$language" <<'PYTHON'
import os, sys, tempfile
import gi
gi.require_version("Libmsi", "1.0")
from gi.repository import Libmsi

path, package_code, epoch, code_page, language = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
# FILETIME: 100-nanosecond steps since 1601.
filetime = (epoch + 11644473600) * 10_000_000
database = Libmsi.Database.new(path, Libmsi.DbFlags.TRANSACT, None)
# The string table's code page is set by importing this one-line table.
with tempfile.TemporaryDirectory() as folder:
    forced = os.path.join(folder, "_ForceCodepage.idt")
    with open(forced, "wb") as table:
        table.write(f"\r\n\r\n{code_page}\t_ForceCodepage\r\n".encode())
    database.import_(forced)
summary = Libmsi.SummaryInfo.new(database, 4)
summary.set_string(Libmsi.Property.UUID, package_code)
summary.set_filetime(Libmsi.Property.CREATED_TM, filetime)
summary.set_filetime(Libmsi.Property.LASTSAVED_TM, filetime)
platform = summary.get_string(Libmsi.Property.TEMPLATE).split(";")[0]
summary.set_string(Libmsi.Property.TEMPLATE, f"{platform};{language}")
summary.persist()
database.commit()
PYTHON

# Entries in a fixed order, without extra fields, no folder entries.
(cd "$stage" && zip -q -X -D -9 "$zip" comparer.exe compare-report.exe LICENSE.txt LISEZMOI.txt README.txt)
echo "$msi"
echo "$zip"
