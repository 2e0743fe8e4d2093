#!/usr/bin/env bash
# Builds the Debian package, has lintian check it, installs it with apt-get,
# checks what dpkg says it holds, and removes it again. Changes the system:
# run as root, on a machine without the program installed otherwise (CI).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
package="$(bash "$root/scripts/package.sh" | tail -1)"

# Informational tags fail too: none is left that the package could avoid.
# But for one: a lintian that validates the metainfo (Debian 13's does,
# Debian 12's does not) runs the validator without flags, and AppStream 1.0
# fails a metainfo that names no web page, which this project has none of.
# There that tag is left out, and the package's tree validated here,
# telling the validator only that, so any other fault of the metainfo
# still fails. An override in the package would be an unused one where
# lintian does not validate, and fail there.
lintian_flags=(--display-info --fail-on error,warning,info)
if lintian-explain-tags appstream-metadata-validation-failed >/dev/null 2>&1; then
  lintian_flags+=(--suppress-tags appstream-metadata-validation-failed)
  tree="$(mktemp -d)"
  dpkg-deb -x "$package" "$tree"
  bash "$root/tests/install/appstream_validate.sh" validate-tree "$tree" ||
    { rm -rf "$tree"; echo "the packaged metainfo does not validate"; exit 1; }
  rm -rf "$tree"
fi
lintian "${lintian_flags[@]}" "$package" ||
  { echo "lintian finds fault with $package"; exit 1; }

# Built as Debian hardens its own programs: every line of hardening-check
# says yes, but for two. Stack-clash probes may be "unknown": no function
# needs one. Control-flow marks are off whatever the flags: the linker keeps
# them only when every object has them, and the C library start files of
# Debian 12 and 13 (crt1.o, crti.o, crtn.o) have none, so no program linked
# here can. Branch protection, which Debian 13's hardening-check asks for
# too, is a mark of ARM programs, which none of these is.
unpacked="$(mktemp -d)"
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$package" "$unpacked"
hardening_flags=(--nocfprotection)
if grep -q -- --nobranchprotection <<<"$(hardening-check --help 2>&1 || true)"; then
  hardening_flags+=(--nobranchprotection)
fi
for program in usr/bin/comparer usr/bin/compare-report; do
  hardening="$(hardening-check "${hardening_flags[@]}" "$unpacked/$program")" ||
    { echo "$hardening"; echo "$program is not hardened"; exit 1; }
  unhardened="$(sed 1d <<<"$hardening" | grep -v ': yes' |
    grep -v -e '^ Stack clash protection: unknown' -e '(ignored)$' || true)"
  [ -z "$unhardened" ] || { echo "$hardening"; echo "$program is not hardened"; exit 1; }
done

DEBIAN_FRONTEND=noninteractive apt-get install -y "$package" >/dev/null
listed="$(dpkg -L comparer)"
for file in /usr/bin/comparer /usr/bin/compare-report /usr/share/applications/org.comparer.Comparer.desktop \
            /usr/share/icons/hicolor/scalable/apps/org.comparer.Comparer.svg \
            /usr/share/man/man1/comparer.1.gz /usr/share/man/fr/man1/comparer.1.gz \
            /usr/share/man/man1/compare-report.1.gz /usr/share/man/fr/man1/compare-report.1.gz \
            /usr/share/doc/comparer/copyright /usr/share/doc/comparer/changelog.gz; do
  grep -qx "$file" <<<"$listed" || { echo "dpkg -L does not list $file"; exit 1; }
done
for dependency in fonts-liberation hicolor-icon-theme; do
  dpkg -s comparer | grep -q "^Depends:.*\b$dependency\b" || { echo "$dependency is no dependency"; exit 1; }
done

# The installed compare-report runs from the PATH, as a user types it, on
# the installed licence and the one unpacked above. The line it must print
# comes from the texts table, through the tests' printer.
build_dir="${BUILD_DIR:-$root/build}"
[ -x "$build_dir/tests/print_report_lines" ] || BUILD_DIR="$build_dir" bash "$root/scripts/build.sh" >/dev/null
[ "$(compare-report /usr/share/doc/comparer/copyright "$unpacked/usr/share/doc/comparer/copyright")" = \
  "$("$build_dir/tests/print_report_lines" identical)" ] ||
  { echo "the installed compare-report gives another report"; exit 1; }

DEBIAN_FRONTEND=noninteractive apt-get remove -y comparer >/dev/null
if dpkg -s comparer 2>/dev/null | grep -q '^Status: install ok installed'; then
  echo "comparer is still installed"; exit 1
fi
for file in /usr/bin/comparer /usr/bin/compare-report /usr/share/applications/org.comparer.Comparer.desktop; do
  [ ! -e "$file" ] || { echo "$file is left behind"; exit 1; }
done
echo "package check passed"
