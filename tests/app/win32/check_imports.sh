#!/usr/bin/env bash
# The program runs from any folder of a bare system: every DLL it imports
# is one of the system's own, none of the compiler's runtime.
set -euo pipefail
objdump="$1"
program="$2"

system_dlls=" advapi32.dll comctl32.dll comdlg32.dll gdi32.dll kernel32.dll msvcrt.dll oleacc.dll ole32.dll oleaut32.dll shell32.dll user32.dll "
headers=$("$objdump" -p "$program")
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z')
[ -n "$imports" ] || { echo "no imports read from $program" >&2; exit 1; }
status=0
for dll in $imports; do
  if [[ "$system_dlls" != *" $dll "* ]]; then
    echo "$program imports $dll, which is not a system DLL" >&2
    status=1
  fi
done
grep -q 'Subsystem.*(Windows GUI)' <<<"$headers" || { echo "$program is not a windowed program" >&2; status=1; }
exit $status
