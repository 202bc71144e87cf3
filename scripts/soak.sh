#!/usr/bin/env bash
# Installs, starts, stops and uninstalls the service N times under Wine, with the stand-in
# server and client as its farm. After every cycle no service may be registered and no farm
# program may be left running; the first fault ends the run with a non-zero exit.
#   scripts/soak.sh N [build dir]
# Without a build dir it builds what it needs into build/windows (like scripts/run.sh).
# The farm lies in <build dir>/soak (or $KX_SOAK_DIR).
set -u

cycles=${1:-}
case $cycles in
'' | *[!0-9]*)
    echo "usage: scripts/soak.sh N [build dir]" >&2
    exit 2
    ;;
esac
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ $# -ge 2 ]; then
    build=$(cd "$2" && pwd) || exit 1
else
    cd "$repo" || exit 1
    bash scripts/setup.sh || exit 1
    cmake --preset windows >/dev/null || exit 1
    cmake --build --preset windows -j2 --target kxAutostartservice kx_standin_programs || exit 1
    build=$repo/build/windows
fi
wine=$build/wine-run.sh
exe=$build/bin/kxAutostartservice.exe
for f in "$wine" "$exe" "$build/bin/kxServer.exe" "$build/bin/kxClient.exe"; do
    [ -e "$f" ] || { echo "soak: $f missing" >&2; exit 1; }
done
. "$repo/tests/e2e/lib/farm.sh"
hold_service_lock "$build" "$repo/scripts/soak.sh" "$cycles" "$build"

root=${KX_SOAK_DIR:-$build/soak}
bin=$root/bin/win64
server=$bin/kxServer.standin.log
client=$bin/kxClient.standin.log

cleanup() {
    "$wine" sc stop NimbarService >/dev/null 2>&1
    "$wine" sc delete NimbarService >/dev/null 2>&1
    kill_farm "$bin"
}
trap cleanup EXIT

passed=0
started=$(date +%s)
fault() { # cycle what
    echo "soak: cycle $1: $2"
    for f in "$server" "$client" "${mainlog:-}" "${mainlog%.log}_Errors.log"; do
        [ -f "$f" ] && { echo "--- tail of $f"; tail -n 15 "$f" | tr -d '\r'; }
    done
    echo "soak: FAILED after $passed of $cycles cycles in $(($(date +%s) - started)) s"
    exit 1
}

cleanup
wait_state GONE 10 || fault 0 "a NimbarService is registered and cannot be removed"
make_farm "$root" "$exe" "$build" || fault 0 "cannot build the farm in $root"
printf 'loginUser=render\r\nloginPassword=secret\r\nchangeUser=0\r\nwriteLogFile=1\r\nStartupWaittime=1\r\nExecutable=debug%s\r\nNoLocalCopy=1\r\nExecutable2=debug%s\r\nNoLocalCopy2=1\r\n' \
    "$(winpath "$bin")\\kxServer.exe" "$(winpath "$bin")\\kxClient.exe" >"$bin/kxAutostartservice.cfg"

shutdowns() { # record: programs that ended on the service's request
    local n
    n=$(grep -c ' exit 0 shutdown (' "$1" 2>/dev/null)
    echo "${n:-0}"
}
mainlog=
up_total=0 down_total=0
for ((c = 1; c <= cycles; c++)); do
    s0=$(starts "$server") c0=$(starts "$client")
    t0=$(date +%s%3N)
    "$wine" "$bin/kxAutostartservice.exe" -install </dev/null >"$root/install.out" 2>&1
    grep -qF "Installing kxAutostartservice.. " "$root/install.out" || fault $c "-install did not report the installation"
    wait_state RUNNING 10 || fault $c "service not running after -install"
    wait_starts "$server" "$s0" 30 || fault $c "server not started"
    wait_starts "$client" "$c0" 30 || fault $c "client not started"
    [ -n "$mainlog" ] || mainlog=$(ls "$root"/sub/log/kxAutostartservice_*.log 2>/dev/null | grep -v _Errors | head -1)
    t1=$(date +%s%3N)
    "$wine" sc stop NimbarService >/dev/null 2>&1
    wait_state STOPPED 40 || fault $c "service not stopped"
    t2=$(date +%s%3N)
    "$wine" "$bin/kxAutostartservice.exe" -uninstall </dev/null >"$root/uninstall.out" 2>&1
    wait_state GONE 10 || fault $c "NimbarService still registered after -uninstall"
    [ -z "$("$wine" sc query NimbarService 2>/dev/null)" ] || fault $c "sc query still answers"
    wait_no_standin "$bin" 10 || fault $c "farm programs left running: Linux pids $(standin_pids "$bin" | tr '\n' ' ')"
    [ "$(shutdowns "$server")" = "$c" ] || fault $c "server did not end on the shutdown command ($(shutdowns "$server") of $c)"
    [ "$(shutdowns "$client")" = "$c" ] || fault $c "client did not end on the commander's request ($(shutdowns "$client") of $c)"
    # The next install would find the old process and wait for it (single-instance check).
    for ((i = 0; i < 50; i++)); do
        [ -z "$(farm_pids "$bin" kxAutostartservice.exe)" ] && break
        sleep 0.2
    done
    [ -z "$(farm_pids "$bin" kxAutostartservice.exe)" ] || fault $c "service process still running after it stopped"
    up_total=$((up_total + t1 - t0))
    down_total=$((down_total + t2 - t1))
    passed=$c
    echo "soak: cycle $c passed"
done
tenths() { echo "$(($1 / 1000)).$(($1 % 1000 / 100))"; }
per=$((passed > 0 ? passed : 1))
echo "soak: $passed of $cycles cycles passed in $(($(date +%s) - started)) s" \
    "(average: install to both started $(tenths $((up_total / per))) s, stop $(tenths $((down_total / per))) s)"
