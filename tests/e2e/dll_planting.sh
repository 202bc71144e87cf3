#!/usr/bin/env bash
# Libraries planted beside the service under the names of the system libraries it needs
# (netapi32.dll, userenv.dll) are never loaded: not at "--help", not at a start as the login
# user, which loads both (under Wine the impersonation fails after that).
#   dll_planting.sh <kxAutostartservice.exe> <build dir> <wine wrapper>
set -u
exe=$1
build=$2
wine=$3
work=$PWD/dll_planting
failures=0

. "$(dirname "${BASH_SOURCE[0]}")/lib/farm.sh"
exe=$(e2e_program "$exe")

# Wine prefers its own netapi32 to any file of that name; as on Windows, the file found first
# must win, so that a planted one is loaded wherever the search reaches it.
export WINEDLLOVERRIDES="netapi32,userenv=n,b"

make_farm "$work" "$exe" "$build" || { echo "FAIL: farm not built"; exit 1; }
bin=$work/bin/win64
for dll in netapi32 userenv; do
    cp "$build/planted/$dll.dll" "$bin/" || fail "no planted $dll.dll in $build/planted"
done
run() { "$wine" "$bin/kxAutostartservice.exe" "$@" </dev/null 2>/dev/null | tr -d '\r'; }

# The planted libraries work: loaded on purpose, each leaves its marker.
for dll in netapi32 userenv; do
    "$wine" rundll32 "$(winpath "$bin/$dll.dll"),Probe" </dev/null >/dev/null 2>&1
    [ -f "$bin/$dll.dll.loaded" ] || fail "the planted $dll.dll leaves no marker when loaded"
    rm -f "$bin/$dll.dll.loaded"
done

run --help >"$work/help.out"
contains "$work/help.out" "Commandline arguments:" "--help ran"

cat >"$bin/kxAutostartservice.cfg" <<CFG
loginUser=render
loginDomain=FARM
loginPassword=render-pw
changeUser=1
LoadUserProfile=1
NoLocalCopy=1
Executable=debug$(winpath "$bin/kxClient.exe")
CFG
run -testonce >"$work/testonce.out"
contains "$work/testonce.out" "init done" "-testonce read the configuration"
log=$(ls "$work"/sub/log/kxAutostartservice_*.log 2>/dev/null | grep -v _Errors | head -1)
# The start as the login user went past the profile (which loads both libraries).
contains "${log:-/nonexistent}" "LogonUser successful." "the login start reached the logon"
contains "${log:-/nonexistent}" "Unable to ImpersonateLoggedOnUser" "the login start went past the profile"

for dll in netapi32 userenv; do
    [ -f "$bin/$dll.dll.loaded" ] && fail "the planted $dll.dll beside the service was loaded"
done

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "E2E PASSED"
