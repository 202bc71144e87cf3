#!/usr/bin/env bash
# Ctrl-C in the Linux demo (bash scripts/run.sh --linux): once the daemon runs both programs, a
# SIGINT to the demo's whole process group, as a terminal's Ctrl-C sends it, ends the demo with
# exit status 130 and the "interrupted" line, and within a few seconds nothing of it runs: no
# daemon, no notify listener, no stand-in farm program from its folders, nothing in its group.
# The demo runs on this build's programs (KX_DEMO_BIN) and is not built again. It lays its folders
# out afresh under the checkout (build/demo-linux), where a demo started by hand at the same time
# would lay out its own: not both at once.
#   demo_interrupt_posix.sh <kxAutostartservice> <build dir>
# kxcfg and the stand-ins are taken from beside the daemon, the build's bin folder.
set -u
exe=$1
failures=0
. "$(dirname "${BASH_SOURCE[0]}")/lib/linux_farm.sh"

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
demo=$root/build/demo-linux
out=$PWD/demo_interrupt.out
bin=$(dirname "$exe")
step() { echo "--- $(date +%T) $*"; }

# The processes of the demo's process group (the demo leads it) that have not ended, by pid.
group_pids() { ps -eo pid=,pgid=,stat= | awk -v g="$1" '$2 == g && $1 != g && $3 !~ /^Z/ { print $1 }'; }
# The notify listener: the python3 that bound the demo's socket (by its arguments: the program's
# own name may be python3.11).
listener_pids() {
    local pid
    for pid in $(pgrep -f -- notify.sock); do
        tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$demo/notify.sock" && echo "$pid"
    done
}
daemon_pids() { linux_farm_pids "$demo/node/bin/lx64" kxAutostartservice; }
standin_pids() { linux_standin_pids "$demo/farm/bin/lx64"; }
# Everything of the demo still running, one "what pid" a line.
leftovers() {
    local pid
    for pid in $(daemon_pids); do echo "daemon $pid"; done
    for pid in $(listener_pids); do echo "notify-listener $pid"; done
    for pid in $(standin_pids); do echo "stand-in $pid ($(readlink "/proc/$pid/exe" 2>/dev/null))"; done
    for pid in $(group_pids "$demo_pid"); do echo "in-the-demo's-group $pid ($(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null))"; done
}

demo_pid=
cleanup() {
    local pid
    [ -n "$demo_pid" ] && kill -KILL -- "-$demo_pid" 2>/dev/null
    for pid in $(listener_pids); do kill -KILL "$pid" 2>/dev/null; done
    kill_linux_farm "$demo"
}
trap cleanup EXIT

for p in kxcfg kxClient kxServer kxClientcommander kxServercommander; do
    [ -x "$bin/$p" ] || { echo "FAIL: $bin/$p is not built"; exit 1; }
done
command -v python3 >/dev/null || { echo "FAIL: python3 is needed for the demo's notify listener"; exit 1; }

# --- the demo, up to the daemon running both programs ---------------------------------------------
step "bash scripts/run.sh --linux in a process group of its own"
# With job control the demo is a job of its own, its pid its process group, as a terminal's shell
# runs it in the foreground. Without it, a script starts its background jobs with SIGINT ignored,
# and a shell that starts with a signal ignored cannot trap it: the demo would never see Ctrl-C.
set -m
KX_DEMO_BIN=$bin bash "$root/scripts/run.sh" --linux </dev/null >"$out" 2>&1 &
demo_pid=$!
set +m
ready=0
for ((i = 0; i < 240; i++)); do
    grep -qF "OK: daemon ready; client and server running" "$out" && { ready=1; break; }
    kill -0 "$demo_pid" 2>/dev/null || break
    sleep 0.5
done
if [ $ready -ne 1 ]; then
    echo "FAIL: the demo did not reach the daemon running both programs within 120 s"
    cat "$out"
    exit 1
fi
[ "$(ps -o pgid= -p "$demo_pid" | tr -d ' ')" = "$demo_pid" ] || fail "the demo is not the leader of its process group"
# What the interrupt must end is running now, so its absence afterwards is the demo's doing. The
# demo goes on at once to kill the client as a crash would; the server runs on.
[ -n "$(daemon_pids)" ] || fail "no daemon runs before the interrupt"
[ -n "$(listener_pids)" ] || fail "no notify listener runs before the interrupt"
[ -n "$(linux_farm_pids "$demo/farm/bin/lx64" kxServer)" ] || fail "no kxServer runs before the interrupt"
if [ $failures -ne 0 ]; then
    cat "$out"
    exit 1
fi

# --- Ctrl-C --------------------------------------------------------------------------------------
step "SIGINT to the demo's process group"
kill -INT -- "-$demo_pid"
status=
for ((i = 0; i < 100; i++)); do
    kill -0 "$demo_pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$demo_pid" 2>/dev/null; then
    fail "the demo still runs 10 s after Ctrl-C"
else
    wait "$demo_pid"
    status=$?
    [ "$status" = 130 ] || fail "exit status $status after Ctrl-C, expected 130"
fi
contains "$out" "interrupted: ending the daemon and the demo programs" "the demo's last words"
# The demo waits for what it ends; a few seconds for the kernel to take them off the list.
left=
for ((i = 0; i < 25; i++)); do
    left=$(leftovers)
    [ -z "$left" ] && break
    sleep 0.2
done
[ -z "$left" ] || fail "left running 5 s after the demo ended: $(echo $left)"

if [ $failures -ne 0 ]; then
    echo "$failures failure(s); the demo's output:"
    cat "$out"
    exit 1
fi
echo "demo ended with status $status; nothing of it runs"
echo "E2E PASSED"
