#!/usr/bin/env bash
# Lists the DLLs each program imports and passes only when every one is a library Windows
# always loads from System32 (a known DLL, or an API set): a library the loader would first
# look for beside the program could be planted there.
#   check-imports.sh <objdump> <program.exe>...
set -u
objdump=${1:-}
shift
if [ -z "$objdump" ] || ! command -v "$objdump" >/dev/null 2>&1; then objdump=x86_64-w64-mingw32-objdump; fi
known=" kernel32.dll ntdll.dll advapi32.dll msvcrt.dll shell32.dll user32.dll gdi32.dll ole32.dll oleaut32.dll
        shlwapi.dll ws2_32.dll rpcrt4.dll sechost.dll combase.dll psapi.dll imm32.dll setupapi.dll comdlg32.dll "
failures=0
for program in "$@"; do
    imports=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr -d '\r' | tr 'A-Z' 'a-z')
    if [ -z "$imports" ]; then
        echo "FAIL: no import list read from $program"
        failures=$((failures + 1))
        continue
    fi
    for dll in $imports; do
        case "$dll" in api-ms-win-*) continue ;; esac
        if [[ "$known" != *" $dll "* ]]; then
            echo "FAIL: $(basename "$program") imports $dll, which Windows may look for beside it"
            failures=$((failures + 1))
        fi
    done
    echo "$(basename "$program"):" $imports
done
[ "$failures" -eq 0 ] && echo "IMPORTS OK"
exit "$failures"
