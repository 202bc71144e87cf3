#!/usr/bin/env bash
# The run command's Linux demo (bash scripts/run.sh --linux): builds the daemon, the
# configuration tool and the native stand-in farm programs, then shows the daemon doing its job
# natively, narrating each step with the log lines and notify messages that show it: a demo farm,
# the configuration written with kxcfg, the daemon started as systemd starts it (no argument, a
# notify socket of the demo's own, a watchdog), both programs started, a crashed client started
# again at the next cycle, SIGTERM shutting the farm down through its own channels.
# Exits 0 only when every step was seen. Leaves nothing running, also when interrupted. About a
# minute after the build.
# KX_DEMO_BIN=<folder> runs the demo on the daemon, kxcfg and the stand-ins already built there,
# with neither setup nor build: the end-to-end test of the interrupt runs the demo from inside the
# test run of a build tree, which must not be configured or built again under the tests.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1
. "$root/tests/e2e/lib/linux_farm.sh"

demo=$root/build/demo-linux
farm=$demo/farm              # the farm share, as the node sees it mounted
node=$demo/node              # the render node's installation of the daemon
svc=$node/bin/lx64
logdir=$node/sub/log
bin=${KX_DEMO_BIN:-$root/build/native/bin}
sock=$demo/notify.sock
notify=$demo/notify.txt

. "$root/scripts/lib/narrate.sh"
running() { [ -n "$(linux_farm_pids "$1" "$2")" ]; }
not_running() { ! running "$@"; }
daemon_gone() { ! kill -0 "$daemon_pid" 2>/dev/null; }

daemon_pid=
notify_pid=
listener_pids=
# Ends the notify listener: asked first, then killed; waited for either way.
stop_listener() {
    [ -n "$notify_pid" ] || return 0
    local i
    kill -TERM "$notify_pid" 2>/dev/null
    for ((i = 0; i < 20; i++)); do
        kill -0 "$notify_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$notify_pid" 2>/dev/null
    wait "$notify_pid" 2>/dev/null
    notify_pid=
}
# Ends everything the demo started. It leaves the signal handling as it is, so the programs
# started after it can still be ended and Ctrl-C still ends the demo.
clean_up() {
    [ -n "$daemon_pid" ] && kill -9 "$daemon_pid" 2>/dev/null
    daemon_pid=
    stop_listener
    kill_linux_farm "$svc"
    kill_linux_farm "$farm/bin/lx64"
}
cleaned=0
on_exit() {
    [ $cleaned -eq 1 ] && return
    cleaned=1
    trap '' INT TERM
    clean_up
}
trap on_exit EXIT
trap 'echo; echo "interrupted: ending the daemon and the demo programs"; exit 130' INT TERM

# ---------------------------------------------------------------------------------------------
if [ -n "${KX_DEMO_BIN:-}" ]; then
    say "The daemon, kxcfg and the stand-in farm programs as built in $bin"
else
    say "Building the daemon, kxcfg and the stand-in farm programs (native build)"
    bash scripts/setup.sh || exit 1
    cmake --preset native >/dev/null || exit 1
    cmake --build --preset native -j2 --target kxAutostartservice kxcfg kx_standin_programs || exit 1
fi
t0=$SECONDS
clean_up
rm -rf "$demo"

# ---------------------------------------------------------------------------------------------
step "lay out a demo farm and the daemon's installation"
mkdir -p "$farm/bin/lx64" "$farm/autoload" "$farm/threadcheck" "$svc" "$logdir" || exit 1
for p in kxClient kxServer kxClientcommander kxServercommander; do
    cp "$bin/$p" "$farm/bin/lx64/" || exit 1
done
cp "$bin/kxAutostartservice" "$bin/kxcfg" "$svc/" || exit 1
printf 'thread render\n' >"$farm/bin/lx64/kxClient.standin.control"
printf 'thread main\n' >"$farm/bin/lx64/kxServer.standin.control"
note "farm:    $farm (on a node, the share the daemon mounts)"
(cd "$farm" && find . -type f ! -name '*.standin.*' | sort | sed 's|^\./|           |')
note "daemon:  $svc/kxAutostartservice, logs in $logdir"
ok "farm and daemon folders laid out"

# ---------------------------------------------------------------------------------------------
step "write the configuration with kxcfg and check it"
cfg=$svc/kxAutostartservice.cfg
enc_pass=$(printf 'Render-Demo-1\n' | "$svc/kxcfg" encode password 2>/dev/null)
enc_client=$("$svc/kxcfg" encode path "$farm/bin/lx64/kxClient" 2>/dev/null)
enc_server=$("$svc/kxcfg" encode path "$farm/bin/lx64/kxServer" 2>/dev/null)
if [ -z "$enc_pass" ] || [ -z "$enc_client" ] || [ -z "$enc_server" ]; then
    bad "kxcfg did not encode the password and paths"
    exit 1
fi
{
    printf '# Written by scripts/run.sh --linux with kxcfg.\n'
    printf 'loginUser=render\n'
    printf 'loginPassword=%s\n' "$enc_pass"
    printf '# The demo runs the programs as the account that runs it; on a farm node keep\n'
    printf '# changeUser=1 and a local render account.\n'
    printf 'changeUser=0\n'
    printf 'StartupWaittime=5\n'
    printf 'writeLogFile=1\n'
    printf '# The render client; it asks for a local copy, which Linux does not make.\n'
    printf 'Executable=%s\n' "$enc_client"
    printf 'ThreadToCheckPath=%s/threadcheck\n' "$farm"
    printf 'ThreadToCheck=render\n'
    printf '# The farm server.\n'
    printf 'Executable2=%s\n' "$enc_server"
    printf 'NoLocalCopy2=1\n'
} >"$cfg"
# Only root (here: the account running the demo) may change the file, and only it may read it:
# the daemon refuses a file others could change and warns about one others can read.
chmod 600 "$cfg"
note "$cfg (mode 0600, as on a node):"
show <"$cfg"
note "kxcfg check:"
"$svc/kxcfg" check "$cfg" 2>&1 | show
check_rc=${PIPESTATUS[0]}
note "kxcfg show --linux (what the daemon will start):"
"$svc/kxcfg" show --linux "$cfg" 2>&1 | show
if [ "$check_rc" -eq 0 ]; then ok "kxcfg check passes (exit status 0)"; else bad "kxcfg check exit status $check_rc"; fi

# ---------------------------------------------------------------------------------------------
step "start the daemon as systemd does; it starts the client and the server"
client_rec=$farm/bin/lx64/kxClient.standin.log
server_rec=$farm/bin/lx64/kxServer.standin.log
note "systemd runs it with no argument, NOTIFY_SOCKET and WATCHDOG_USEC (docs/linux.md shows the"
note "unit -install writes); here the demo does the same, listening on $sock"
listen_notify "$sock" "$notify" || { bad "cannot listen on the notify socket (python3)"; exit 1; }
listener_pids="$listener_pids $notify_pid"
NOTIFY_SOCKET=$sock WATCHDOG_USEC=20000000 "$svc/kxAutostartservice" </dev/null >"$demo/daemon.out" 2>&1 &
daemon_pid=$!
seen=1
first_done() { local f; f=$(mainlog); [ -n "$f" ] && grep -qs "executeFirstGlobal done" "$f"; }
if wait_for 30 seen_in "role client" "$client_rec" && wait_for 10 seen_in "role server" "$server_rec" &&
    wait_for 10 first_done; then
    note "notify messages so far:"
    show <"$notify"
    note "main log ($(mainlog)):"
    grep -E "readCfg|Local copy|not found. Starting it|executeFirstGlobal done" "$(mainlog)" | head -n 12 | show
    note "client's record:"
    grep -E "^(start|path|arg )" "$client_rec" | show
    grep -qx "READY=1" "$notify" || { seen=0; bad "no READY=1"; }
else
    seen=0; bad "the client and the server did not both start within 50 s"
    [ -n "$(errlog)" ] && show <"$(errlog)"
fi
[ $seen -eq 1 ] && ok "daemon ready; client and server running"

# ---------------------------------------------------------------------------------------------
step "kill the client as a crash would; the daemon starts it again"
seen=1
starts_before=$(count "role client" "$client_rec")
pid=$(linux_farm_pids "$farm/bin/lx64" kxClient)
note "kill -9 $pid (kxClient), no shutdown request"
kill -9 $pid 2>/dev/null
wait_for 5 not_running "$farm/bin/lx64" kxClient || { seen=0; bad "kxClient still runs"; }
note "waiting for the next cycle (every 30 s; a missing program is looked up again after 2 s)"
if wait_for 45 in_errlog "not found. Re-Starting" && wait_for 10 more_starts "role client" "$client_rec" "$starts_before"; then
    note "error log ($(errlog)):"
    grep "not found. Re-Starting" "$(errlog)" | show
    note "client's record, the new start:"
    grep "role client" "$client_rec" | tail -n 1 | show
    note "what systemctl status shows now:"
    grep '^STATUS=' "$notify" | tail -n 1 | show
else
    seen=0; bad "the daemon did not start the client again within 55 s"
fi
[ $seen -eq 1 ] && ok "the missing client was found and started again"

# ---------------------------------------------------------------------------------------------
step "SIGTERM (systemctl stop): the client commander and the server's command file end both"
seen=1
stop_t=$SECONDS
kill -TERM "$daemon_pid"
if wait_for 60 daemon_gone; then
    note "daemon ended $((SECONDS - stop_t)) s after SIGTERM"
    wait "$daemon_pid" 2>/dev/null
    daemon_pid=
else
    seen=0; bad "the daemon did not end within 60 s"
fi
note "main log:"
grep -E "going down|Starting .*commander|Writing command file|Service down" "$(mainlog)" | show
grep -q "request -shutdown from" "$client_rec" || { seen=0; bad "the client got no -shutdown from its commander"; }
grep -q "command service_shutdown.cmd: ShutdownServer" "$server_rec" || { seen=0; bad "the server did not take service_shutdown.cmd"; }
if wait_for 10 not_running "$farm/bin/lx64" kxClient && wait_for 10 not_running "$farm/bin/lx64" kxServer; then
    note "neither kxClient nor kxServer runs any more"
else
    seen=0; bad "a farm program still runs"
fi
note "notify messages (keep-alives counted):"
grep -v '^WATCHDOG=1$' "$notify" | show
note "WATCHDOG=1 sent $(grep -cx 'WATCHDOG=1' "$notify") times"
[ "$(grep -v '^WATCHDOG=1$' "$notify" | tail -n 1)" = "STATUS=Stopped" ] || { seen=0; bad "the last notice is not STATUS=Stopped"; }
[ $seen -eq 1 ] && ok "both programs ended on request; the daemon stopped"

# ---------------------------------------------------------------------------------------------
step "logs"
note "main log:   $(mainlog)  ($(wc -l <"$(mainlog)") lines)"
note "error log:  $(errlog)  ($(wc -l <"$(errlog)") lines)"
note "records of the stand-ins: $client_rec"
note "                          $server_rec"
ok "logs written"

clean_up
left=$(linux_farm_pids "$demo")
for pid in $listener_pids; do
    kill -0 "$pid" 2>/dev/null && left="$left $pid (notify listener)"
done
if [ -n "$left" ]; then
    bad "processes left running: $left"
    steps_ok=$((steps_ok - 1))
fi
say "Demo finished: $steps_ok of $steps_total steps seen, $((SECONDS - t0)) s"
[ "$steps_ok" -eq "$steps_total" ] && exit 0
exit 1
