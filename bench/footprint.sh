#!/usr/bin/env bash
# The memory the service holds of its own while it supervises: Private_Dirty of its process (from
# /proc/<pid>/smaps_rollup) after a cycle with a render client and a farm server running, above a
# reference program that does no more than the service must (footprint_reference_win.c: imports
# ADVAPI32 and msvcrt, loads NETAPI32 and USERENV with LoadLibraryExW, takes one process
# snapshot), both under the same Wine in a prefix of their own. Goal: at most 1.0 MiB above the
# reference. The same for the Linux daemon (a build without sanitizers) above a minimal C program
# (footprint_reference_posix.c); no goal for it yet.
#
#   bash bench/footprint.sh [windows|linux]      (default: both; about two minutes after the builds)
#
# The Windows service is the release build's (brought up to date first); the stand-in farm programs come
# from the windows build. Everything runs in build/footprint and ends when the script ends.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1
which=${1:-both}
work=$root/build/footprint
prefix=${KX_FOOTPRINT_PREFIX:-$work/wineprefix}   # a Wine prefix of its own, ended with the script
settle=${KX_FOOTPRINT_SETTLE:-40}   # seconds after both programs run: the first cycle is over

winpath() { printf 'Z:%s' "$(printf '%s' "$1" | sed 's|/|\\|g')"; }

# Private_Dirty of a process in kB.
private_dirty() { awk '/^Private_Dirty:/ { print $2 }' "/proc/$1/smaps_rollup" 2>/dev/null; }

# The pid of the one process whose command line contains $1 (Wine shows a program's Windows path).
pid_of() { ps -eo pid=,args= | grep -F -- "$1" | grep -v -e grep -e footprint.sh | awk 'NR == 1 { print $1 }'; }

wait_for() {
    local seconds=$1
    shift
    for ((i = 0; i < seconds * 2; i++)); do
        "$@" && return 0
        sleep 0.5
    done
    "$@"
}

mib() { awk -v kb="$1" 'BEGIN { printf "%.2f MiB", kb / 1024 }'; }

failed=0

# Prints both figures and their difference against the goal in kB (none when empty).
#   report <label of the service> <its kB> <label of the reference> <its kB> [goal kB]
report() {
    local label=$1 service_kb=$2 reference_label=$3 reference_kb=$4 goal=${5:-}
    if [ -z "$service_kb" ] || [ -z "$reference_kb" ]; then
        echo "FAILED: Private_Dirty not read (service: '${service_kb}' kB, reference: '${reference_kb}' kB)"
        return 1
    fi
    local diff=$((service_kb - reference_kb))
    printf '%-44s Private_Dirty %s kB (%s)\n' "$label:" "$service_kb" "$(mib "$service_kb")"
    printf '%-44s Private_Dirty %s kB (%s)\n' "$reference_label:" "$reference_kb" "$(mib "$reference_kb")"
    if [ -z "$goal" ]; then
        echo "difference: $diff kB ($(mib "$diff")) (no goal yet)"
        return 0
    fi
    local verdict
    verdict=$(awk -v d="$diff" -v g="$goal" 'BEGIN { print (d <= g ? "met" : "NOT MET") }')
    echo "difference: $diff kB ($(mib "$diff")), goal at most $(mib "$goal"): $verdict"
}

run_windows() {
    echo "== Windows service under Wine"
    # Built every time (nothing to do when current): a service left from an older build would be
    # measured in its place.
    cmake --preset release >/dev/null && cmake --build --preset release --target kxAutostartservice >/dev/null || return 1
    cmake --preset windows >/dev/null && cmake --build --preset windows --target kx_standin_programs >/dev/null || return 1
    local bin=$root/build/windows/bin
    local farm=$work/win/farm node=$work/win/node
    local svc=$node/bin/win64
    rm -rf "$work/win"
    mkdir -p "$farm/bin/win64/platforms" "$farm/plugins64/image" "$farm/autoload" "$svc" "$node/sub/log" "$node/localdata"
    local p
    for p in kxClient kxServer kxClientcommander kxServercommander; do cp "$bin/$p.exe" "$farm/bin/win64/" || return 1; done
    for p in kxcore.dll Qt5Core.dll Half.dll; do printf 'library %s\n' "$p" >"$farm/bin/win64/$p"; done
    printf 'platform plug-in\n' >"$farm/bin/win64/platforms/qwindows.dll"
    printf 'image plug-in\n' >"$farm/plugins64/image/imgjpeg.dll"
    cp build/release/bin/kxAutostartservice.exe "$svc/" || return 1
    x86_64-w64-mingw32-gcc -O2 -s -o "$work/win/footprint_reference.exe" bench/footprint_reference_win.c -ladvapi32 || return 1
    {
        printf 'loginUser=render\r\nloginPassword=secret\r\nchangeUser=0\r\nStartupWaittime=0\r\n'
        printf 'Executable=debug%s\\bin\\win64\\kxClient.exe\r\n' "$(winpath "$farm")"
        printf 'LocalDataFolder=%s\\\r\n' "$(winpath "$node/localdata")"
        printf 'Executable2=debug%s\\bin\\win64\\kxServer.exe\r\nNoLocalCopy2=1\r\n' "$(winpath "$farm")"
    } >"$svc/kxAutostartservice.cfg"

    export WINEPREFIX=$prefix WINEDEBUG=-all
    [ -d "$prefix" ] || mkdir -p "$prefix"
    wineserver -p
    wine wineboot </dev/null >/dev/null 2>&1

    # Started by its full Windows path, which its Linux process then shows.
    local svc_win
    svc_win="$(winpath "$svc")\\kxAutostartservice.exe"
    (cd "$svc" && exec wine "$svc_win" -test </dev/null >"$work/win/service.out" 2>&1) &
    local client_seen server_seen
    client_seen() { ps -eo args= | grep -v grep | grep -qiF -- "lc64\\kxClient.exe"; }
    server_seen() { ps -eo args= | grep -v grep | grep -qiF -- "$(winpath "$farm")\\bin\\win64\\kxServer.exe"; }
    if ! wait_for 60 client_seen || ! wait_for 30 server_seen; then
        echo "FAILED: the service did not start the client from its cache and the server (see $work/win/service.out)"
        wineserver -k
        return 1
    fi
    sleep "$settle"
    local service_pid service_kb
    service_pid=$(pid_of "$svc_win")
    service_kb=$(private_dirty "$service_pid")

    (exec wine "$(winpath "$work/win")\\footprint_reference.exe" </dev/null >"$work/win/reference.out" 2>&1) &
    reference_ready() { grep -q "footprint reference" "$work/win/reference.out" 2>/dev/null; }
    wait_for 30 reference_ready
    sleep 2
    local reference_pid reference_kb
    reference_pid=$(pid_of "footprint_reference.exe")
    reference_kb=$(private_dirty "$reference_pid")
    wineserver -k
    wineserver -w
    unset WINEPREFIX WINEDEBUG

    [ -n "$service_kb" ] || echo "no Private_Dirty for the service (pid '${service_pid}')"
    [ -n "$reference_kb" ] || echo "no Private_Dirty for the reference (pid '${reference_pid}')"
    report "service (-test, client and server running)" "$service_kb" "reference program" "$reference_kb" 1024
}

run_linux() {
    echo "== Linux daemon"
    local build=$root/build/footprint-native
    if [ ! -f "$build/build.ninja" ]; then
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_SANITIZE=OFF >/dev/null || return 1
    fi
    cmake --build "$build" --target kxAutostartservice kx_standin_programs >/dev/null || return 1
    local farm=$work/linux/farm svc=$work/linux/node/bin/lx64
    rm -rf "$work/linux"
    mkdir -p "$farm/bin/lx64" "$farm/autoload" "$svc" "$work/linux/node/localdata"
    local p
    for p in kxClient kxServer kxClientcommander kxServercommander; do cp "$build/bin/$p" "$farm/bin/lx64/" || return 1; done
    cp "$build/bin/kxAutostartservice" "$svc/" || return 1
    gcc -O2 -s -o "$work/linux/footprint_reference" bench/footprint_reference_posix.c || return 1
    {
        printf 'loginUser=render\nloginPassword=secret\nchangeUser=0\nStartupWaittime=0\n'
        printf 'Executable=debug%s/bin/lx64/kxClient\nLocalDataFolder=%s/\n' "$farm" "$work/linux/node/localdata"
        printf 'Executable2=debug%s/bin/lx64/kxServer\nNoLocalCopy2=1\n' "$farm"
    } >"$svc/kxAutostartservice.cfg"

    "$svc/kxAutostartservice" -test </dev/null >"$work/linux/service.out" 2>&1 &
    local daemon=$!
    client_seen() { pgrep -f -- "$farm/bin/lx64/kxClient" >/dev/null; }
    server_seen() { pgrep -f -- "$farm/bin/lx64/kxServer" >/dev/null; }
    if ! wait_for 60 client_seen || ! wait_for 30 server_seen; then
        echo "FAILED: the daemon did not start the client and the server (see $work/linux/service.out)"
        kill "$daemon" 2>/dev/null
        return 1
    fi
    sleep "$settle"
    local service_kb reference_kb
    service_kb=$(private_dirty "$daemon")
    "$work/linux/footprint_reference" >/dev/null &
    local reference=$!
    sleep 1
    reference_kb=$(private_dirty "$reference")
    kill "$reference" 2>/dev/null
    kill -TERM "$daemon" 2>/dev/null
    wait "$daemon" 2>/dev/null
    # What the stop path left of the stand-ins, one process at a time.
    local left
    for left in $(pgrep -f -- "$farm/bin/lx64/"); do kill "$left" 2>/dev/null; done
    report "daemon (-test, client and server running)" "$service_kb" "minimal C program" "$reference_kb"
}

mkdir -p "$work"
if [ "$which" = both ] || [ "$which" = windows ]; then run_windows || failed=1; fi
if [ "$which" = both ] || [ "$which" = linux ]; then run_linux || failed=1; fi
exit $failed
