#!/usr/bin/env bash
# The Linux daemon supervising the native stand-in farm programs: the "-test" run that ends when
# its client vanishes; then the daemon as systemd runs it (no argument, a notify socket of this
# script's own, a watchdog): both programs started with their arguments, a killed client started
# again at the next cycle, SIGTERM with a fresh reinstall marker leaving everything running, a
# second daemon that finds the programs running, answers a stale thread file with the restart
# command and then the kill, and on SIGTERM shuts the farm down through the client commander and
# the server's command file. The notify messages come in order; nothing is left running.
#   daemon_posix.sh <kxAutostartservice> <build dir>
set -u
exe=$1
build=$2
work=$PWD/daemon
failures=0
. "$(dirname "${BASH_SOURCE[0]}")/lib/linux_farm.sh"

step() { echo "--- $(date +%T) $*"; }
expect_starts() { # record count what
    local n
    n=$(starts "$1")
    [ "$n" = "$2" ] || fail "$3: $n start(s) in $(basename "$1"), expected $2"
}
# Every line of the notify file $1 that is not a keep-alive.
notices() { grep -v '^WATCHDOG=1$' "$1"; }

# Names of this run's own (see make_linux_farm).
sname=kxServerE2e$$
cname=kxClientE2e$$
# The daemon too: a daemon of another test beside this one would otherwise be the "other
# instance" that makes this one end at once. Its configuration and logs keep their names.
dname=kxAutostartserviceE2e$$
testroot=$work/testmode
root=$work/farm
daemon_pid=
notify_pid=
cleanup() {
    [ -n "$daemon_pid" ] && kill -9 "$daemon_pid" 2>/dev/null
    [ -n "$notify_pid" ] && kill "$notify_pid" 2>/dev/null
    kill_linux_farm "$testroot/bin/lx64"
    kill_linux_farm "$root/bin/lx64"
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$work"
command -v python3 >/dev/null || { echo "FAIL: python3 is needed to listen on the notify socket"; exit 1; }

# --- "-test": a client that ends by itself ends the run ------------------------------------------
step "-test with a client that exits after a second"
make_linux_farm "$testroot" "$exe" "$build" "$sname" "$cname" || { echo "FAIL: cannot build the farm"; exit 1; }
bin=$testroot/bin/lx64
mv "$bin/kxAutostartservice" "$bin/$dname"
printf 'loginUser=render\nloginPassword=secret\nchangeUser=0\nStartupWaittime=1\nExecutable=debug%s\nNoLocalCopy=1\naddParam=-Job;night run\n' \
    "$bin/$cname" >"$bin/kxAutostartservice.cfg"
echo "exitafter 1" >"$bin/$cname.standin.control"
timeout -s KILL 120 "$bin/$dname" -test </dev/null >"$work/test.out" 2>&1
errlog=$(ls "$testroot"/sub/log/kxAutostartservice_*_Errors.log "$bin"/kxAutostartservice_Errors.log 2>/dev/null | head -1)
rec=$bin/$cname.standin.log
contains "$work/test.out" "Starting test..." "-test"
expect_starts "$rec" 1 "-test: the client is started once and never again"
contains "$rec" "arg 1 -Job" "-test: configured parameter"
contains "$rec" "arg 2 night run" "-test: a value with a blank stays one argument"
contains "$rec" "arg 3 -Service" "-test: a farm program gets -Service"
contains "$rec" "exit 0 " "-test: the client ended by itself"
if [ -z "$errlog" ]; then
    fail "-test: no error log"
else
    contains "$errlog" "not found. OS Shutdown..." "-test: the vanished client ends the run"
    lacks "$errlog" "Re-Starting" "-test: nothing is restarted"
fi
[ -z "$(linux_farm_pids "$bin")" ] || fail "-test: programs still running from $bin"

# --- the daemon, first run ---------------------------------------------------------------------
step "daemon with a server and a client, notify socket and watchdog"
make_linux_farm "$root" "$exe" "$build" "$sname" "$cname" || { echo "FAIL: cannot build the farm"; exit 1; }
bin=$root/bin/lx64
mv "$bin/kxAutostartservice" "$bin/$dname"
server=$bin/$sname.standin.log
client=$bin/$cname.standin.log
commander=$bin/kxClientcommander.standin.log
printf 'loginUser=render\nloginPassword=secret\nchangeUser=0\nwriteLogFile=1\nStartupWaittime=1\nExecutable=debug%s\nNoLocalCopy=1\nThreadToCheckPath=%s\nThreadToCheck=render\naddParam=-Port;7000\nExecutable2=debug%s\nNoLocalCopy2=1\n' \
    "$bin/$sname" "$root/tc" "$bin/$cname" >"$bin/kxAutostartservice.cfg"
echo "thread render" >"$bin/$sname.standin.control"
notify1=$work/notify1.txt
listen_notify "$work/notify.sock" "$notify1" || fail "cannot listen on $work/notify.sock"
NOTIFY_SOCKET=$work/notify.sock WATCHDOG_USEC=20000000 "$bin/$dname" </dev/null >"$work/daemon1.out" 2>&1 &
daemon_pid=$!
wait_starts "$server" 0 30 || fail "server not started"
wait_starts "$client" 0 30 || fail "client not started"
mainlog=$(ls "$root"/sub/log/kxAutostartservice_*.log 2>/dev/null | grep -v _Errors | head -1)
[ -n "$mainlog" ] || { fail "no main log in sub/log"; mainlog=/dev/null; }
errlog=${mainlog%.log}_Errors.log
contains "$server" "arg 1 -Port" "server: configured parameter"
contains "$server" "arg 2 7000" "server: configured value"
contains "$server" "arg 3 -Service" "server gets -Service"
contains "$server" "-ThreadCheckFolderPD" "server gets its thread-check folder"
contains "$client" "arg 1 -Service" "client gets -Service"
wait_text "$notify1" "READY=1" 10 || fail "no READY=1"
lacks "$notify1" "NOTIFY_SOCKET" "notify"
# The programs never see the daemon's notify socket.
for pid in $(linux_standin_pids "$bin"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qE '^(NOTIFY_SOCKET|WATCHDOG_USEC)=' &&
        fail "program $pid inherited the notify socket"
done

step "killing the client"
pids=$(linux_farm_pids "$bin" "$cname")
[ -n "$pids" ] || fail "no process for the client"
kill -9 $pids 2>/dev/null
wait_text "$errlog" "not found. Re-Starting..." 45 || fail "killed client not found missing"
wait_starts "$client" 1 10 || fail "killed client not started again"
expect_starts "$server" 1 "the server runs on untouched"
# The cycle's status tells what the cycle left: the client started again, not missing.
for ((i = 0; i < 25; i++)); do
    grep -qE "^STATUS=Cycle [0-9]+: $sname running, $cname started\$" "$notify1" && break
    sleep 0.2
done
grep -qE "^STATUS=Cycle [0-9]+: $sname running, $cname started\$" "$notify1" ||
    fail "no cycle status with the restarted client"
lacks "$notify1" "missing 1 time" "the notify status after the restart"

step "SIGTERM with a fresh ReinstallByClient.timestamp"
touch "$bin/ReinstallByClient.timestamp"
k0=$(starts "$commander")
kill -TERM "$daemon_pid"
wait_gone "$daemon_pid" 30 || fail "daemon still running 30 s after SIGTERM"
wait "$daemon_pid" 2>/dev/null
daemon_pid=
contains "$mainlog" "ReinstallByClient found, no process shutdown" "reinstall marker"
[ -f "$bin/ReinstallByClient.timestamp" ] || fail "reinstall marker removed"
expect_starts "$commander" "$k0" "no client commander with a fresh marker"
[ -n "$(linux_farm_pids "$bin" "$sname")" ] || fail "server stopped despite the marker"
[ -n "$(linux_farm_pids "$bin" "$cname")" ] || fail "client stopped despite the marker"
ready=$(line_of "$notify1" "READY=1")
stopping=$(line_of "$notify1" "STOPPING=1")
[ "$ready" -gt 0 ] && [ "$stopping" -gt "$ready" ] || fail "READY=1 (line $ready) not before STOPPING=1 (line $stopping)"
[ "$(notices "$notify1" | tail -1)" = "STATUS=Stopped" ] || fail "last notice is not STATUS=Stopped: $(notices "$notify1" | tail -1)"
[ "$(line_of "$notify1" "STATUS=Looking for another instance")" -lt "$ready" ] || fail "READY=1 before the instance check"
grep -qx "WATCHDOG=1" "$notify1" || fail "no WATCHDOG=1 with WATCHDOG_USEC set"
kill "$notify_pid" 2>/dev/null
notify_pid=

# --- the daemon, second run: the programs run already --------------------------------------------
# A daemon that finds its programs running checks their threads in its first cycle: the server's
# stale file gets the restart command, and 240 s later, still stale, the kill and a new start.
step "second daemon (abstract notify socket), the server's thread file stale"
rm -f "$bin/ReinstallByClient.timestamp"
printf 'thread render\nhang render\n' >"$bin/$sname.standin.control"
sleep 1
touch -d '20 minutes ago' "$root/tc/render" || fail "no thread-check file $root/tc/render"
s0=$(starts "$server") c0=$(starts "$client") k0=$(starts "$commander")
notify2=$work/notify2.txt
abstract="@kx-e2e-$$"
listen_notify "$abstract" "$notify2" || fail "cannot listen on $abstract"
t0=$(date +%s)
NOTIFY_SOCKET=$abstract WATCHDOG_USEC=20000000 "$bin/$dname" </dev/null >"$work/daemon2.out" 2>&1 &
daemon_pid=$!
wait_text "$errlog" "Sending Restart command. Inactive Thread:  render" 30 || fail "no restart command for the stale thread"
wait_text "$server" "restart render (" 10 || fail "server did not take the restart command"
expect_starts "$server" "$s0" "the restart command leaves the server running"
echo "restart command after $(($(date +%s) - t0)) s; waiting for the next thread check (240 s)"
wait_text "$errlog" "Terminating Application. Inactive Thread:  render" 300 || fail "stale server not terminated"
wait_starts "$server" "$s0" 10 || fail "terminated server not started again"
echo "kill and new start after $(($(date +%s) - t0)) s"
expect_starts "$client" "$c0" "the client runs on untouched"

step "SIGTERM: the farm shuts down through its own channels"
kill -TERM "$daemon_pid"
wait_gone "$daemon_pid" 60 || fail "daemon still running 60 s after SIGTERM"
wait "$daemon_pid" 2>/dev/null
daemon_pid=
wait_starts "$commander" "$k0" 1 || fail "client commander not started"
contains "$commander" "arg 1 -shutdown" "client commander"
contains "$server" 'command service_shutdown.cmd: ShutdownServer\r\n\r\n' "server takes the shutdown command"
wait_text "$client" "request -shutdown from" 5 || fail "client did not get the commander's request"
wait_no_linux_standin "$bin" 10 || fail "farm programs left running: $(linux_standin_pids "$bin")"
[ -z "$(linux_farm_pids "$bin")" ] || fail "something still runs from $bin"
ready=$(line_of "$notify2" "READY=1")
stopping=$(line_of "$notify2" "STOPPING=1")
cycle=$(grep -n '^STATUS=Cycle 1:' "$notify2" | head -1 | cut -d: -f1)
[ "$ready" -gt 0 ] && [ "${cycle:-0}" -gt "$ready" ] && [ "$stopping" -gt "${cycle:-0}" ] ||
    fail "notify order: READY=1 line $ready, first cycle line ${cycle:-none}, STOPPING=1 line $stopping"
[ "$(notices "$notify2" | tail -1)" = "STATUS=Stopped" ] || fail "last notice is not STATUS=Stopped"
# 20 s watchdog: a keep-alive at least every 10 s over a run of more than four minutes.
keepalives=$(grep -cx "WATCHDOG=1" "$notify2")
[ "$keepalives" -ge 24 ] || fail "only $keepalives WATCHDOG=1 in a run of over 240 s"
kill "$notify_pid" 2>/dev/null
notify_pid=

# A sanitizer report of the daemon goes to its own output, not to this script's.
for f in "$work/test.out" "$work/daemon1.out" "$work/daemon2.out"; do
    lacks "$f" "Sanitizer" "the daemon's output"
    lacks "$f" "runtime error" "the daemon's output"
done

if [ $failures -ne 0 ]; then
    echo "$failures failure(s)"
    for f in "$work"/daemon*.out; do echo "== $f"; tail -20 "$f"; done
    exit 1
fi
echo "E2E PASSED"
