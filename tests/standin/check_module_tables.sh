#!/usr/bin/env bash
# Checks the export and import tables of a Windows module (colpick.mexw32 or
# colpick.mexw64):
#   * exactly one export, mexFunction;
#   * CREATION (mxCreateDoubleMatrix_700 or _730, the binding of its width)
#     among the imports from libmx.dll, and no other binding of it;
#   * imports only from libmx.dll, libmex.dll and Windows' own DLLs.
#   check_module_tables.sh OBJDUMP MODULE CREATION
set -euo pipefail
objdump=$1
module=$2
creation=$3
tables=$("$objdump" -p "$module")
status=0
fail() { echo "FAILED: $*"; status=1; }

exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {inside=1; next} inside && /^\t\[/ {print $NF; next} inside {inside=0}' <<<"$tables")
[ "$exports" = "mexFunction" ] || fail "exports are: ${exports:-none}"

dlls=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$tables" | sort -u)
for dll in $dlls; do
  case "$dll" in
    libmx.dll|libmex.dll|kernel32.dll|msvcrt.dll|user32.dll|advapi32.dll|ntdll.dll|api-ms-win-*.dll) ;;
    *) fail "imports from $dll" ;;
  esac
done
grep -qx 'libmx.dll' <<<"$dlls" || fail "no import from libmx.dll"
grep -qx 'libmex.dll' <<<"$dlls" || fail "no import from libmex.dll"

libmx_imports=$(awk '/DLL Name:/ {inside = (tolower($3) == "libmx.dll"); next} inside && NF >= 3 && $1 ~ /^[0-9a-f]+$/ && $NF !~ /^[0-9a-f]+$/ {print $NF}' <<<"$tables")
grep -qx "$creation" <<<"$libmx_imports" || fail "$creation is not imported from libmx.dll"
others=$(grep '^mxCreateDoubleMatrix' <<<"$libmx_imports" | grep -vx "$creation" || true)
[ -z "$others" ] || fail "other bindings imported: $others"

echo "exports: $exports"
echo "imports from: $(tr '\n' ' ' <<<"$dlls")"
echo "libmx.dll imports: $(tr '\n' ' ' <<<"$libmx_imports")"
if [ $status -eq 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
exit $status
