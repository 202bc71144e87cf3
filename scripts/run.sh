#!/usr/bin/env bash
# The run command: builds kxAutostartservice.exe and runs it under Wine from a demo folder laid
# out like a farm installation (<root>\bin\win64\ with <root>\sub\log\): first "--help", then one
# first execution in the console test mode ("-testonce"). Extra arguments replace "-testonce".
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1

bash scripts/setup.sh || exit 1
cmake --preset windows >/dev/null || exit 1
cmake --build --preset windows -j2 --target kxAutostartservice || exit 1

demo=$root/build/demo
mkdir -p "$demo/bin/win64" "$demo/sub/log"
cp build/windows/bin/kxAutostartservice.exe "$demo/bin/win64/"
wine=build/windows/wine-run.sh
exe=$demo/bin/win64/kxAutostartservice.exe

"$wine" "$exe" --help </dev/null
if [ $# -gt 0 ]; then
    "$wine" "$exe" "$@" </dev/null
else
    "$wine" "$exe" -testonce </dev/null
fi
code=$?
echo "exit code: $code"
echo "logs in $demo/sub/log:"
ls -l "$demo/sub/log"
exit $code
