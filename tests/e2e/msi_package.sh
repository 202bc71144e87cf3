#!/usr/bin/env bash
# The MSI under Wine's msiexec, end to end: install into an installation root of our own (the
# service registered with its settings, running, its files in place, the render client started),
# the same MSI again (nothing changes), a major upgrade to a higher version while the client runs
# (the client keeps running, started once in all), and uninstall (no service, none of the
# installed files; the configuration, the logs and every other file kept).
#   msi_package.sh <kxAutostartservice.exe> <build dir> <wine wrapper>
# The package is built here from packaging/windows/kxAutostartservice.wxs and the programs under
# test (with KX_E2E_PROGRAMS, the release build's shipped programs and its MSI), the higher
# version from the same file with the patch number raised.
#
# What Wine's msiexec (Wine 8) needs, found with this test; each is in the .wxs:
# - The installation root must be remembered (a registry value read back by AppSearch): Wine
#   resolves an installed product's folders from the Directory table's defaults, so "msiexec /x"
#   without the property looked in C:\Program Files\Nimbar and removed nothing of ours.
# - Wine sets REMOVE=ALL for "/x" (by package path or by product code), so the uninstall actions
#   are conditioned on REMOVE="ALL". The product code is fixed per version (the build prints it).
# - Wine's StopServices asks the service to stop and does not wait: the running executable stayed
#   behind and the service was deleted later. The package runs the service's own "-uninstall"
#   (stop, wait up to 3.75 s, delete) before it. A service still in its start-up wait (the first
#   seconds after a start) acts on the stop only after it: an uninstall then leaves the executable
#   behind under Wine (Windows' StopServices waits up to 30 s more).
# - Wine removes the old product where RemoveExistingProducts stands, before any deferred action
#   runs: the reinstall marker is written by an immediate action before InstallInitialize.
# - [SystemFolder] is the 32-bit folder, whose cmd.exe does not run in a 64-bit-only Wine:
#   the marker actions use [System64Folder]cmd.exe.
# - wixl does not place Before/After custom actions correctly: the .wxs gives sequence numbers.
set -u
exe=$1
build=$2
wine=$3
work=$PWD/msi_package
failures=0
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
. "$here/lib/farm.sh"
exe=$(e2e_program "$exe")
hold_service_lock "$build" "$0" "$@"

step() { echo "--- $(date +%T) $*"; }
root=$work/node
bin=$root/bin/win64
msi() { # log name, arguments of msiexec; its exit status (the log stays in the work folder)
    local log=$1
    shift
    "$wine" msiexec "$@" /l*v "$(winpath "$work/$log.log")" </dev/null >/dev/null 2>&1
}
cleanup() {
    "$wine" sc stop NimbarService >/dev/null 2>&1
    "$wine" sc delete NimbarService >/dev/null 2>&1
    for code in "${codes[@]:-}"; do [ -n "$code" ] && msi cleanup /x "{$code}" /qn; done
    kill_farm "$bin"
}
codes=()
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$work/programs"

# --- the two packages -------------------------------------------------------------------------
version=$(sed -n 's/^#define KX_VERSION_NUMBERS \([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1.\2.\3/p' \
    "$source_dir/src/service/resources/version.rc")
higher=${version%.*}.$((${version##*.} + 1))
upgrade_code=$(sed -n 's/.*UpgradeCode="\([0-9a-fA-F-]*\)".*/\1/p' "$source_dir/packaging/windows/kxAutostartservice.wxs")
# The product code of a version, as the build derives it (a name-based UUID under the upgrade code).
product_code() { python3 -c "import uuid,sys; print(str(uuid.uuid5(uuid.UUID(sys.argv[1]), sys.argv[2])).upper())" "$upgrade_code" "kxAutostartservice $1"; }
cp "$exe" "$work/programs/kxAutostartservice.exe" && cp "$(dirname "$exe")/kxcfg.exe" "$work/programs/" ||
    { echo "FAIL: no programs beside $exe"; exit 1; }
build_msi() { # version output
    (cd "$work/programs" && wixl -a x64 -D Version="$1" -D ProductCode="$(product_code "$1")" -o "$2" \
        "$source_dir/packaging/windows/kxAutostartservice.wxs" 2>"$work/wixl.err") ||
        { cat "$work/wixl.err"; return 1; }
}
shipped=$(ls "${KX_E2E_PROGRAMS:-/nonexistent}"/../package/kxAutostartservice-"$version"-x64.msi 2>/dev/null | head -1)
if [ -n "$shipped" ]; then
    cp "$shipped" "$work/old.msi"
    echo "the release build's MSI: $shipped"
else
    build_msi "$version" "$work/old.msi" || { echo "FAIL: wixl"; exit 1; }
fi
build_msi "$higher" "$work/new.msi" || { echo "FAIL: wixl"; exit 1; }
old_code=$(product_code "$version")
new_code=$(product_code "$higher")
codes=("$old_code" "$new_code")
cleanup

# --- the node: a configuration, a stand-in render client and its commander beside the service ---
mkdir -p "$bin"
for p in kxClient kxClientcommander; do cp "$build/bin/$p.exe" "$bin/" || { echo "FAIL: no stand-in $p"; exit 1; }; done
printf 'loginUser=render\r\nloginPassword=secret\r\nchangeUser=0\r\nStartupWaittime=1\r\nwriteLogFile=1\r\nExecutable=debug%s\r\nNoLocalCopy=1\r\n' \
    "$(winpath "$bin")\\kxClient.exe" >"$bin/kxAutostartservice.cfg"
cfg_sum=$(md5sum <"$bin/kxAutostartservice.cfg")
rec=$bin/kxClient.standin.log
installroot="$(winpath "$root")\\"
registry='HKLM\SYSTEM\CurrentControlSet\Services\NimbarService'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
mainlog() { ls "$root"/sub/log/kxAutostartservice_*.log 2>/dev/null | grep -v _Errors | head -1; }
# Occurrences of a text in the main log.
count_log() {
    local n
    n=$(grep -cF -- "$1" "$(mainlog)" 2>/dev/null)
    echo "${n:-0}"
}
wait_log_count() { # text count seconds
    local i
    for ((i = 0; i < $3 * 5; i++)); do
        [ "$(count_log "$1")" -ge "$2" ] && return 0
        sleep 0.2
    done
    return 1
}

# --- install -----------------------------------------------------------------------------------
step "msiexec /i $version /qn INSTALLROOT=$installroot"
msi install /i "$(winpath "$work/old.msi")" /qn INSTALLROOT="$installroot"
status=$?
[ "$status" -eq 0 ] || fail "install: msiexec exit code $status"
wait_state RUNNING 15 || fail "install: the service is not running"
for f in kxAutostartservice.exe kxcfg.exe; do
    cmp -s "$work/programs/$f" "$bin/$f" || fail "install: $f not installed in bin\\win64"
done
"$wine" reg query "$registry" </dev/null 2>/dev/null | tr -d '\r' >"$work/service.reg"
contains "$work/service.reg" "\"$(winpath "$bin")\\kxAutostartservice.exe\"" "install: quoted image path"
contains "$work/service.reg" "Nimbar Starter. Starts and watches over kxClient/kxServer." "install: description"
# The pre-shutdown time-out comes from the service's own -install (180 s); the recovery actions,
# set by the same call, cannot be read back under Wine: the install seam's tests cover them.
grep -Eq 'PreshutdownTimeout[[:space:]]+REG_DWORD[[:space:]]+0x2bf20$' "$work/service.reg" ||
    fail "install: no pre-shutdown time-out of 180 s (set by -install)"
grep -Eq 'Start[[:space:]]+REG_DWORD[[:space:]]+0x2$' "$work/service.reg" || fail "install: not started automatically"
contains "$work/service.reg" "LocalSystem" "install: the local system account"
"$wine" reg query 'HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\NimbarService' </dev/null >/dev/null 2>&1 ||
    fail "install: no event source"
"$wine" reg query "$uninstall_key\\{$old_code}" </dev/null >/dev/null 2>&1 || fail "install: product {$old_code} not registered"
[ -d "$root/sub/log" ] || fail "install: no log folder sub\\log"
wait_starts "$rec" 0 30 || fail "install: the service did not start the client"
wait_log_count "executeFirstGlobal done" 1 30 || fail "install: no first execution in the log"
client_pid=$(farm_pids "$bin" kxClient.exe | head -1)
[ -n "$client_pid" ] || fail "install: the client is not running"

# --- the same package again --------------------------------------------------------------------
step "msiexec /i $version again"
msi reinstall /i "$(winpath "$work/old.msi")" /qn INSTALLROOT="$installroot"
status=$?
[ "$status" -eq 0 ] || fail "reinstall: msiexec exit code $status"
wait_state RUNNING 5 || fail "reinstall: the service is not running"
[ "$(count_log "executeFirstGlobal done")" -eq 1 ] || fail "reinstall: the service was started again"

# --- major upgrade while the client runs -------------------------------------------------------
step "msiexec /i $higher (major upgrade) while the client runs"
msi upgrade /i "$(winpath "$work/new.msi")" /qn INSTALLROOT="$installroot"
status=$?
[ "$status" -eq 0 ] || fail "upgrade: msiexec exit code $status"
wait_state RUNNING 15 || fail "upgrade: the service is not running"
wait_log_count "executeFirstGlobal done" 2 30 || fail "upgrade: the new service made no first execution"
contains "$(mainlog)" "ReinstallByClient found, no process shutdown" "upgrade: the old service left the programs running"
[ "$(starts "$rec")" = 1 ] || fail "upgrade: $(starts "$rec") starts of the client in its record, expected 1"
[ "$(farm_pids "$bin" kxClient.exe | head -1)" = "$client_pid" ] || fail "upgrade: the client is not the one that ran before"
[ ! -e "$bin/ReinstallByClient.kxinfo" ] || fail "upgrade: the reinstall marker was left behind"
[ "$(md5sum <"$bin/kxAutostartservice.cfg")" = "$cfg_sum" ] || fail "upgrade: the configuration changed"
"$wine" reg query "$uninstall_key\\{$old_code}" </dev/null >/dev/null 2>&1 && fail "upgrade: the old product is still registered"
"$wine" reg query "$uninstall_key\\{$new_code}" </dev/null >/dev/null 2>&1 || fail "upgrade: product {$new_code} not registered"

# --- a lower version is refused ----------------------------------------------------------------
step "msiexec /i $version over $higher (refused)"
msi downgrade /i "$(winpath "$work/old.msi")" /qn INSTALLROOT="$installroot"
status=$?
[ "$status" -ne 0 ] || fail "downgrade: msiexec accepted the lower version"
"$wine" reg query "$uninstall_key\\{$new_code}" </dev/null >/dev/null 2>&1 || fail "downgrade: the installed version went"
wait_state RUNNING 5 || fail "downgrade: the service is not running"
[ "$(starts "$rec")" = 1 ] || fail "downgrade: the client was started again"

# --- uninstall ---------------------------------------------------------------------------------
step "msiexec /x {$new_code} /qn"
msi uninstall /x "{$new_code}" /qn
status=$?
[ "$status" -eq 0 ] || fail "uninstall: msiexec exit code $status"
wait_state GONE 15 || fail "uninstall: the service is still registered"
for f in kxAutostartservice.exe kxcfg.exe; do [ ! -e "$bin/$f" ] || fail "uninstall: $f left behind"; done
[ "$(md5sum <"$bin/kxAutostartservice.cfg" 2>/dev/null)" = "$cfg_sum" ] || fail "uninstall: the configuration changed or went"
[ -n "$(mainlog)" ] || fail "uninstall: the logs went"
for f in kxClient.exe kxClientcommander.exe kxClient.standin.log; do [ -e "$bin/$f" ] || fail "uninstall: removed $f, which it did not install"; done
"$wine" reg query "$uninstall_key\\{$new_code}" </dev/null >/dev/null 2>&1 && fail "uninstall: the product is still registered"
"$wine" reg query 'HKLM\Software\Nimbar\kxAutostartservice' </dev/null >/dev/null 2>&1 && fail "uninstall: the remembered root is still registered"
# Uninstalling stops the service the ordinary way: its stop path shuts the client down.
for ((i = 0; i < 50; i++)); do [ -z "$(farm_pids "$bin" kxClient.exe)" ] && break; sleep 0.2; done
[ -z "$(farm_pids "$bin" kxClient.exe)" ] || fail "uninstall: the client still runs"

# --- install and uninstall by the package's path -------------------------------------------------
step "msiexec /i $version, then msiexec /x <package path>"
msi install-again /i "$(winpath "$work/old.msi")" /qn INSTALLROOT="$installroot"
status=$?
[ "$status" -eq 0 ] || fail "second install: msiexec exit code $status"
wait_state RUNNING 15 || fail "second install: the service is not running"
# A stop that arrives during the service's start-up wait is acted on only after it; -uninstall
# waits 3.75 s, and under Wine nothing waits longer (see above).
wait_log_count "executeFirstGlobal done" 3 30 || fail "second install: no first execution"
msi uninstall-by-path /x "$(winpath "$work/old.msi")" /qn
status=$?
[ "$status" -eq 0 ] || fail "uninstall by path: msiexec exit code $status"
wait_state GONE 15 || fail "uninstall by path: the service is still registered"
for f in kxAutostartservice.exe kxcfg.exe; do [ ! -e "$bin/$f" ] || fail "uninstall by path: $f left behind"; done
[ "$(md5sum <"$bin/kxAutostartservice.cfg" 2>/dev/null)" = "$cfg_sum" ] || fail "uninstall by path: the configuration changed or went"

if [ $failures -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "E2E PASSED"
