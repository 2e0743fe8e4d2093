#!/usr/bin/env bash
# Builds the Debian package, installs it with apt-get, checks what dpkg
# says it holds, and removes it again. Changes the system: run as root, on a
# machine without the program installed otherwise (CI).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
package="$(bash "$root/scripts/package.sh" | tail -1)"

DEBIAN_FRONTEND=noninteractive apt-get install -y "$package" >/dev/null
listed="$(dpkg -L comparer)"
for file in /usr/bin/comparer /usr/share/applications/org.comparer.Comparer.desktop \
            /usr/share/icons/hicolor/scalable/apps/org.comparer.Comparer.svg; do
  grep -qx "$file" <<<"$listed" || { echo "dpkg -L does not list $file"; exit 1; }
done
dpkg -s comparer | grep -q '^Depends:.*fonts-liberation' || { echo "fonts-liberation is no dependency"; exit 1; }

DEBIAN_FRONTEND=noninteractive apt-get remove -y comparer >/dev/null
if dpkg -s comparer 2>/dev/null | grep -q '^Status: install ok installed'; then
  echo "comparer is still installed"; exit 1
fi
for file in /usr/bin/comparer /usr/share/applications/org.comparer.Comparer.desktop; do
  [ ! -e "$file" ] || { echo "$file is left behind"; exit 1; }
done
echo "package check passed"
