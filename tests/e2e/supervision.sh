#!/usr/bin/env bash
# The service supervising the stand-in farm programs under Wine: the "-test" run that ends when
# its client vanishes, and the installed service that restarts a killed client, shuts the farm
# down on stop (kills a client that will not go, leaves a server that will not go) and leaves
# everything running when the client has just reinstalled it.
#   supervision.sh <kxAutostartservice.exe> <build dir> <wine wrapper>
set -u
exe=$1
build=$2
wine=$3
work=$PWD/supervision
failures=0
. "$(dirname "${BASH_SOURCE[0]}")/lib/farm.sh"
exe=$(e2e_program "$exe")
hold_service_lock "$build" "$0" "$@"

expect_starts() { # record count what
    local n
    n=$(starts "$1")
    [ "$n" = "$2" ] || fail "$3: $n start(s) in $(basename "$1"), expected $2"
}
step() { echo "--- $(date +%T) $*"; }

testroot=$work/testmode
root=$work/farm
cleanup() {
    "$wine" sc stop NimbarService >/dev/null 2>&1
    "$wine" sc delete NimbarService >/dev/null 2>&1
    kill_farm "$testroot/bin/win64"
    kill_farm "$root/bin/win64"
    wait_state GONE 5 || echo "cleanup: NimbarService still registered"
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$work"
cleanup

# --- "-test": a client that ends by itself ends the run ----------------------------------------
# No stop event exists in the test modes, so the vanished client reads as a system shutdown.
step "-test with a client that exits after a second"
make_farm "$testroot" "$exe" "$build" || { echo "FAIL: cannot build the farm"; exit 1; }
bin=$testroot/bin/win64
printf 'loginUser=render\r\nloginPassword=secret\r\nchangeUser=0\r\nStartupWaittime=1\r\nExecutable=debug%s\r\nNoLocalCopy=1\r\naddParam=-Job;night run\r\n' \
    "$(winpath "$bin")\\kxClient.exe" >"$bin/kxAutostartservice.cfg"
echo "exitafter 1" >"$bin/kxClient.standin.control"
timeout 120 "$wine" "$bin/kxAutostartservice.exe" -test </dev/null 2>/dev/null | tr -d '\r' >"$work/test.out"
errlog=$(ls "$testroot"/sub/log/kxAutostartservice_*_Errors.log 2>/dev/null | head -1)
rec=$bin/kxClient.standin.log
contains "$work/test.out" "Starting test..." "-test"
expect_starts "$rec" 1 "-test: the client is started once and never again"
contains "$rec" "arg 1 -Job" "-test: configured parameter"
contains "$rec" "arg 2 night run" "-test: a value with a space stays one argument"
contains "$rec" "arg 3 -Service" "-test: a farm program gets -Service"
contains "$rec" "exit 0 " "-test: the client ended by itself"
if [ -z "$errlog" ]; then
    fail "-test: no error log in sub/log"
else
    contains "$errlog" "Process ' kxClient.exe' not found. OS Shutdown..." "-test: the vanished client ends the run"
    lacks "$errlog" "Re-Starting" "-test: nothing is restarted"
fi
[ -z "$(farm_pids "$bin")" ] || fail "-test: programs still running from $bin"

# --- the installed service -----------------------------------------------------------------------
step "service with a server and a client"
make_farm "$root" "$exe" "$build" || { echo "FAIL: cannot build the farm"; exit 1; }
bin=$root/bin/win64
server=$bin/kxServer.standin.log
client=$bin/kxClient.standin.log
commander=$bin/kxClientcommander.standin.log
printf 'loginUser=render\r\nloginPassword=secret\r\nchangeUser=0\r\nwriteLogFile=1\r\nStartupWaittime=1\r\nExecutable=debug%s\r\nNoLocalCopy=1\r\nExecutable2=debug%s\r\nNoLocalCopy2=1\r\n' \
    "$(winpath "$bin")\\kxServer.exe" "$(winpath "$bin")\\kxClient.exe" >"$bin/kxAutostartservice.cfg"
"$wine" "$bin/kxAutostartservice.exe" -install </dev/null >/dev/null 2>&1
wait_state RUNNING 10 || fail "service not running after -install"
wait_starts "$server" 0 30 || fail "server not started"
wait_starts "$client" 0 30 || fail "client not started"
# The error log appears with its first line; its name follows the main log's.
mainlog=$(ls "$root"/sub/log/kxAutostartservice_*.log 2>/dev/null | grep -v _Errors | head -1)
[ -n "$mainlog" ] || { fail "no main log in sub/log"; mainlog=/dev/null; }
errlog=${mainlog%.log}_Errors.log

# A client killed from outside is found missing at the next cycle and started again.
step "killing the client"
pids=$(farm_pids "$bin" kxClient.exe)
[ -n "$pids" ] || fail "no Linux process for the client"
kill -9 $pids 2>/dev/null
wait_text "$errlog" "Process ' kxClient.exe' not found. Re-Starting..." 45 || fail "killed client not found missing"
wait_starts "$client" 1 10 || fail "killed client not started again"
expect_starts "$server" 1 "the server runs on untouched"

# A stop shuts both down through their own channels.
step "stopping: both programs end"
"$wine" sc stop NimbarService >/dev/null 2>&1
wait_state STOPPED 40 || fail "service not stopped"
contains "$commander" "arg 1 -shutdown" "client commander"
contains "$commander" "arg 2 -kxRoot" "client commander"
contains "$commander" "arg 3 $(winpath "$root")" "client commander gets the farm root"
contains "$server" 'command service_shutdown.cmd: ShutdownServer\r\n\r\n' "server takes the shutdown command"
wait_text "$server" "exit 0 " 5 || fail "server did not end by itself"
wait_text "$client" "request -shutdown from" 5 || fail "client did not get the commander's request"
wait_text "$client" "exit 0 " 5 || fail "client did not end by itself"
wait_no_standin "$bin" 10 || fail "farm programs left running after the stop: $(standin_pids "$bin")"
lacks "$errlog" "OS Shutdown" "a stop with every program running"

# A client that ignores the shutdown is killed after its wait; a server that ignores it is left.
step "stopping: both ignore the shutdown"
for w in 1 2 3 4 5 6 7 8 9 10; do [ -z "$(farm_pids "$bin" kxAutostartservice.exe)" ] && break; sleep 0.5; done
echo ignoreshutdown >"$bin/kxServer.standin.control"
echo ignoreshutdown >"$bin/kxClient.standin.control"
s0=$(starts "$server") c0=$(starts "$client") f0=$(grep -c "executeFirstGlobal done" "$mainlog")
"$wine" sc start NimbarService >/dev/null 2>&1
wait_state RUNNING 10 || fail "service not running after sc start"
wait_starts "$server" "$s0" 30 || fail "server not started again"
wait_starts "$client" "$c0" 30 || fail "client not started again"
# Stop once the first execution is over, so the ignored requests are all the programs get.
for ((i = 0; i < 50; i++)); do
    [ "$(grep -c "executeFirstGlobal done" "$mainlog")" -gt "$f0" ] && break
    sleep 0.2
done
t0=$(date +%s)
"$wine" sc stop NimbarService >/dev/null 2>&1
client_gone=
for ((i = 0; i < 90 * 5; i++)); do
    [ -z "$client_gone" ] && [ -z "$(farm_pids "$bin" kxClient.exe)" ] && client_gone=$(($(date +%s) - t0))
    "$wine" sc query NimbarService 2>/dev/null | grep -q STOPPED && break
    sleep 0.2
done
"$wine" sc query NimbarService 2>/dev/null | grep -q STOPPED || fail "service not stopped within 90 s"
[ -z "$client_gone" ] && [ -z "$(farm_pids "$bin" kxClient.exe)" ] && client_gone=$(($(date +%s) - t0))
echo "client gone after ${client_gone:-?} s, service stopped after $(($(date +%s) - t0)) s"
contains "$client" "shutdown ignored (commander -shutdown)" "client records the ignored request"
contains "$server" "shutdown ignored (service_shutdown.cmd)" "server records the ignored command"
if [ -z "$client_gone" ]; then
    fail "client that ignores the shutdown still running"
elif [ "$client_gone" -lt 20 ]; then
    fail "client killed after $client_gone s, before its 20 s"
fi
[ -n "$(farm_pids "$bin" kxServer.exe)" ] || fail "server that ignores the shutdown was not left running"
kill -9 $(farm_pids "$bin" kxServer.exe) 2>/dev/null
rm -f "$bin/kxServer.standin.control" "$bin/kxClient.standin.control"
wait_no_standin "$bin" 5 || fail "cannot clear the farm"

# A fresh reinstall marker: the stop leaves everything running.
step "stopping with a fresh ReinstallByClient.timestamp"
for w in 1 2 3 4 5 6 7 8 9 10; do [ -z "$(farm_pids "$bin" kxAutostartservice.exe)" ] && break; sleep 0.5; done
touch "$bin/ReinstallByClient.timestamp"
s0=$(starts "$server") c0=$(starts "$client") k0=$(starts "$commander")
"$wine" sc start NimbarService >/dev/null 2>&1
wait_state RUNNING 10 || fail "service not running after sc start"
wait_starts "$server" "$s0" 30 || fail "server not started again"
wait_starts "$client" "$c0" 30 || fail "client not started again"
sleep 1
"$wine" sc stop NimbarService >/dev/null 2>&1
wait_state STOPPED 20 || fail "service not stopped"
contains "$mainlog" "ReinstallByClient found, no process shutdown" "reinstall marker"
[ -f "$bin/ReinstallByClient.timestamp" ] || fail "reinstall marker removed"
expect_starts "$commander" "$k0" "no client commander with a fresh marker"
[ -n "$(farm_pids "$bin" kxServer.exe)" ] || fail "server stopped despite the marker"
[ -n "$(farm_pids "$bin" kxClient.exe)" ] || fail "client stopped despite the marker"
kill_farm "$bin"
wait_no_standin "$bin" 5 || fail "cannot clear the farm"

"$wine" "$bin/kxAutostartservice.exe" -uninstall </dev/null >/dev/null 2>&1
wait_state GONE 10 || fail "service still registered after -uninstall"

if [ $failures -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "E2E PASSED"
