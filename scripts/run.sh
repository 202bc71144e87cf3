#!/usr/bin/env bash
# The run command: builds the service, the configuration tool and the stand-in farm programs,
# then shows the service doing its job under Wine, in a Wine prefix of its own
# (build/demo/wineprefix): a demo farm share, the configuration written with kxcfg, the service
# installed in Wine's service manager, the render client started from the local cache, a crashed
# client started again, `kxcfg status` before and after that crash, the stop through the farm's own
# channels, and the uninstall. The service and kxcfg come from the release build.
# Exits 0 only when every step was seen. Leaves no service installed and no Wine process running,
# also when interrupted. About two minutes after the build.
set -uo pipefail

# The same demo with the Linux daemon, natively.
if [ "${1:-}" = --linux ]; then
    exec bash "$(dirname "${BASH_SOURCE[0]}")/run_linux.sh"
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root" || exit 1

demo=$root/build/demo
farm=$demo/farm                 # stands in for the farm's network share
node=$demo/node                 # the render machine's service installation
svc=$node/bin/win64             # the service's own folder
logdir=$node/sub/log
cache=$svc/lc64
prefix=$demo/wineprefix
bin=$root/build/windows/bin
service=NimbarService

export KX_WINEPREFIX=$prefix
export KX_WINEDEBUG=-all
wine=$root/build/windows/wine-run.sh

. "$root/scripts/lib/narrate.sh"
# Windows form of a Linux path as Wine sees it (drive Z: is the Linux root).
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | sed 's|/|\\|g')"; }
w() { "$wine" "$@" </dev/null 2>/dev/null | tr -d '\r'; return "${PIPESTATUS[0]}"; }

service_state() { w sc query "$service" | grep -q "$1"; }
service_gone() { local out; out=$(w sc query "$service"); [ $? -ne 0 ] && [ -z "$out" ]; }

# Linux processes of Wine programs started from the demo folders (Wine shows their Windows path).
demo_processes() {
    local pattern
    pattern=$(winpath "$demo")
    ps -eo pid=,args= | grep -F -- "$pattern" | grep -v grep
}

# True while a program of that file name (kxClient.exe) runs from the demo folders.
running() { demo_processes | grep -qiF -- "\\$1"; }
not_running() { ! running "$1"; }

# Stops and deletes the service if the prefix still has it, then ends every Wine process of the
# demo prefix (the stand-ins included) and its server. Only this prefix is touched.
clean_prefix() {
    [ -d "$prefix" ] || return 0
    if ! service_gone; then
        note "removing the service left over in the demo prefix"
        w sc stop "$service" >/dev/null
        wait_for 45 service_state STOPPED >/dev/null
        w sc delete "$service" >/dev/null
        wait_for 10 service_gone
    fi
    WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1
    WINEPREFIX=$prefix wineserver -w >/dev/null 2>&1
    local pid
    for pid in $(demo_processes | awk '{print $1}'); do
        kill -KILL "$pid" 2>/dev/null
    done
}

cleaned=0
on_exit() {
    [ $cleaned -eq 1 ] && return
    cleaned=1
    trap '' INT TERM
    clean_prefix
}
trap on_exit EXIT
trap 'echo; echo "interrupted: removing the service and ending the demo programs"; exit 130' INT TERM

# ---------------------------------------------------------------------------------------------
say "Building the service and kxcfg (release build) and the stand-in farm programs (mingw-w64)"
bash scripts/setup.sh || exit 1
cmake --preset release >/dev/null || exit 1
cmake --build --preset release -j2 || exit 1
cmake --preset windows >/dev/null || exit 1
cmake --build --preset windows -j2 --target kx_standin_programs || exit 1
release=$root/build/release/bin
t0=$SECONDS

say "Preparing the demo's own Wine prefix ($prefix)"
note "(the first run creates it; that takes a while once)"
clean_prefix
w sc query "$service" >/dev/null   # boots the prefix with nothing attached to our output
rm -rf "$farm" "$node"

# ---------------------------------------------------------------------------------------------
step "lay out a demo farm share and the service's installation"
mkdir -p "$farm/bin/win64/platforms" "$farm/plugins64/image" "$farm/autoload" "$svc" "$logdir"
for p in kxClient kxServer kxClientcommander kxServercommander; do
    cp "$bin/$p.exe" "$farm/bin/win64/" || exit 1
done
# Libraries: the client's copy rules take some and skip others.
for lib in kxcore.dll Qt5Core.dll QtGui4.dll Half.dll python37.dll x.old.dll kxrender.upd.dll \
           libpyKX.dll avcodec-58.dll; do
    printf 'demo library %s\n' "$lib" >"$farm/bin/win64/$lib"
done
printf 'demo platform plug-in\n' >"$farm/bin/win64/platforms/qwindows.dll"
for img in imgjpeg.dll imgexr.dll imgtiff.old.dll; do
    printf 'demo image plug-in %s\n' "$img" >"$farm/plugins64/image/$img"
done
cp "$release/kxcfg.exe" "$demo/kxcfg.exe" || exit 1
cp "$release/kxAutostartservice.exe" "$svc/" || exit 1
# kxcfg beside the service finds the service's status file by its own folder.
cp "$release/kxcfg.exe" "$svc/" || exit 1
# The client runs from the cache, so its control file (what the stand-in does) goes there.
mkdir -p "$cache"
printf 'thread render\n' >"$cache/kxClient.standin.control"
printf 'thread main\n' >"$farm/bin/win64/kxServer.standin.control"
note "farm share:   $farm   ($(winpath "$farm"))"
(cd "$farm" && find . -type f ! -name '*.standin.*' | sort | sed 's|^\./|               |')
note "service:      $svc/kxAutostartservice.exe, logs in $logdir"
note "python37.dll, x.old.dll, kxrender.upd.dll, libpyKX.dll and avcodec-58.dll are libraries the"
note "client's copy rules skip; imgtiff.old.dll is an image plug-in they skip."
ok "farm and service folders laid out"

# ---------------------------------------------------------------------------------------------
step "write the configuration with kxcfg and check it"
cfg=$svc/kxAutostartservice.cfg
client_win="$(winpath "$farm")\\bin\\win64\\kxClient.exe"
server_win="$(winpath "$farm")\\bin\\win64\\kxServer.exe"
localdata_win="$(winpath "$node")\\localdata\\"
enc_pass=$(printf 'Render-Demo-1\n' | "$wine" "$demo/kxcfg.exe" encode password 2>/dev/null | tr -d '\r')
enc_client=$(w "$demo/kxcfg.exe" encode path "$client_win")
enc_server=$(w "$demo/kxcfg.exe" encode path "$server_win")
if [ -z "$enc_pass" ] || [ -z "$enc_client" ] || [ -z "$enc_server" ]; then
    bad "kxcfg did not encode the password and paths"
    exit 1
fi
{
    printf '# Written by scripts/run.sh with kxcfg.\r\n'
    printf 'loginUser=render\r\n'
    printf 'loginPassword=%s\r\n' "$enc_pass"
    printf '# Wine fakes logons: its LogonUser accepts any password and returns a token nothing can\r\n'
    printf '# be started with, so the demo starts the programs under the service account.\r\n'
    printf 'changeUser=0\r\n'
    printf 'StartupWaittime=5\r\n'
    printf 'writeLogFile=1\r\n'
    printf '# The render client, started from the local cache (lc64).\r\n'
    printf 'Executable=%s\r\n' "$enc_client"
    printf 'LocalDataFolder=%s\r\n' "$localdata_win"
    printf 'ThreadToCheckPath=%sthreadcheck\\\r\n' "$localdata_win"
    printf 'ThreadToCheck=render\r\n'
    printf '# The farm server, started from the share.\r\n'
    printf 'Executable2=%s\r\n' "$enc_server"
    printf 'NoLocalCopy2=1\r\n'
} >"$cfg"
note "password 'Render-Demo-1' encoded:  $enc_pass"
note "client path encoded:  $enc_client"
note "changeUser=0: Wine fakes logons (any password is accepted and the token it returns can"
note "start nothing), so the programs run under the service's account here; on Windows keep 1."
note "$cfg:"
show <"$cfg"
note "kxcfg check:"
w "$demo/kxcfg.exe" check "$(winpath "$cfg")" | show
check_rc=${PIPESTATUS[0]}
note "kxcfg show (what the service will start):"
w "$demo/kxcfg.exe" show "$(winpath "$cfg")" | show
if [ "$check_rc" -eq 0 ]; then ok "kxcfg check passes (exit status 0)"; else bad "kxcfg check exit status $check_rc"; fi

# ---------------------------------------------------------------------------------------------
step "install the service and wait for the client and the server"
client_rec=$cache/kxClient.standin.log
server_rec=$farm/bin/win64/kxServer.standin.log
w "$svc/kxAutostartservice.exe" -install | show
seen=1
if wait_for 15 service_state RUNNING; then
    note "Wine's service manager: $(w sc query "$service" | grep STATE | sed 's/  */ /g')"
else
    seen=0; bad "the service did not reach RUNNING"
fi
note "waiting for the first execution (the service waits 5 s after its start, then copies and starts)"
first_done() { local f; f=$(mainlog); [ -n "$f" ] && grep -qs "executeFirstGlobal done" "$f"; }
if wait_for 60 seen_in "role client" "$client_rec" && wait_for 20 seen_in "role server" "$server_rec" &&
    wait_for 10 first_done; then
    note "main log ($(mainlog)):"
    grep -E "readCfg|LocalCopy|not found. Starting it|Starting|executeFirstGlobal done" "$(mainlog)" | head -n 20 | show
    note "(each copied file is listed in the main log after \"ExecutableCopy:\")"
    note "local cache $cache:"
    (cd "$cache" && find . -type f ! -name '*.standin.*' | sort | sed 's#^\./#           | #')
    note "client's record (stand-in kxClient.exe in the cache):"
    grep -E "^(start|path|commandline|arg )" "$client_rec" | show
    note "server's record (stand-in kxServer.exe on the share):"
    grep -E "^(start|commandline)" "$server_rec" | show
    missing=""
    for f in kxClient.exe kxClientcommander.exe kxcore.dll QtGui4.dll Half.dll platforms/qwindows.dll \
             image/imgjpeg.dll image/imgexr.dll; do
        [ -f "$cache/$f" ] || missing="$missing $f"
    done
    extra=""
    for f in python37.dll x.old.dll kxrender.upd.dll libpyKX.dll avcodec-58.dll image/imgtiff.old.dll kxServer.exe; do
        [ -e "$cache/$f" ] && extra="$extra $f"
    done
    [ -z "$missing" ] || { seen=0; bad "not in the cache:$missing"; }
    [ -z "$extra" ] || { seen=0; bad "in the cache although the rules skip it:$extra"; }
    grep -q "^path .*\\\\lc64\\\\kxClient.exe" "$client_rec" || { seen=0; bad "the client did not start from lc64"; }
else
    seen=0; bad "the client and the server did not both start within 80 s"
    [ -n "$(errlog)" ] && tr -d '\r' <"$(errlog)" | show
fi
[ $seen -eq 1 ] && ok "client runs from lc64 (python37.dll and x.old.dll left out), server from the share"

# ---------------------------------------------------------------------------------------------
step "kxcfg status while both programs run"
seen=1
note "the status file is written at every cycle; waiting for one that lists both programs running"
both_listed() { w "$svc/kxcfg.exe" status >/dev/null; }
if wait_for 40 both_listed; then
    w "$svc/kxcfg.exe" status | show
    status_rc=0
else
    w "$svc/kxcfg.exe" status | show
    status_rc=1; seen=0; bad "kxcfg status did not report both programs running (exit status 0)"
fi
[ $seen -eq 1 ] && ok "kxcfg status: both programs running, exit status $status_rc"

# ---------------------------------------------------------------------------------------------
step "kill the client as a crash would; the service starts it again"
seen=1
pid=$(grep "role client" "$client_rec" | tail -n 1 | sed -E 's/.* pid ([0-9]+) .*/\1/')
starts_before=$(count "role client" "$client_rec")
note "ending kxClient.exe (Windows pid $pid) with TerminateProcess, no shutdown request"
w taskkill /F /PID "$pid" | show
if wait_for 10 not_running kxClient.exe; then
    note "kxClient.exe is gone"
else
    seen=0; bad "kxClient.exe still runs after taskkill"
fi
note "waiting for the next cycle (every 30 s; a missing program is looked up again after 2 s)"
if wait_for 50 in_errlog "not found. Re-Starting" &&
    wait_for 20 more_starts "role client" "$client_rec" "$starts_before"; then
    note "error log ($(errlog)):"
    grep "not found. Re-Starting" "$(errlog)" | show
    note "main log:"
    grep -E "not found. Re-Starting|kxClient.exe executeLoop" "$(mainlog)" | tail -n 3 | show
    note "client's record, the new start:"
    grep "role client" "$client_rec" | tail -n 1 | show
else
    seen=0; bad "the service did not start the client again within 70 s"
fi
[ $seen -eq 1 ] && ok "the missing client was found and started again"

# ---------------------------------------------------------------------------------------------
step "kxcfg status after the crash"
seen=1
restarted() { w "$svc/kxcfg.exe" status --json | grep -q '"restarts": 1'; }
if wait_for 40 restarted; then
    w "$svc/kxcfg.exe" status | show
    note "for scripts: kxcfg status --json (first lines)"
    w "$svc/kxcfg.exe" status --json | head -n 12 | show
else
    seen=0; bad "kxcfg status does not count the client's restart"
    w "$svc/kxcfg.exe" status | show
fi
[ $seen -eq 1 ] && ok "kxcfg status counts the client's restart"

# ---------------------------------------------------------------------------------------------
step "stop the service: the client commander and the server's command file end both programs"
seen=1
stop_t=$SECONDS
w sc stop "$service" | show
if wait_for 60 service_state STOPPED; then
    note "service stopped after $((SECONDS - stop_t)) s"
else
    seen=0; bad "the service did not stop within 60 s"
fi
note "main log:"
grep -E "Shutting down|Execute |Starting .*commander|Writing command file|Service down|going down" "$(mainlog)" | show
note "client's record:"
grep -E "request|^event .* exit " "$client_rec" | tail -n 3 | show
note "server's record:"
grep -E "service_shutdown|^event .* exit " "$server_rec" | tail -n 3 | show
grep -q "request -shutdown from .*kxClientcommander.exe" "$client_rec" || { seen=0; bad "the client got no -shutdown from its commander"; }
grep -q "command service_shutdown.cmd: ShutdownServer" "$server_rec" || { seen=0; bad "the server did not take service_shutdown.cmd"; }
if wait_for 10 not_running kxClient.exe && wait_for 10 not_running kxServer.exe; then
    note "neither kxClient.exe nor kxServer.exe runs any more"
else
    seen=0; bad "a farm program still runs:"; demo_processes | show
fi
w "$svc/kxAutostartservice.exe" -uninstall | show
if wait_for 10 service_gone; then
    note "NimbarService is no longer installed"
else
    seen=0; bad "the service is still installed"
fi
[ $seen -eq 1 ] && ok "both programs ended on request; service stopped and uninstalled"

# ---------------------------------------------------------------------------------------------
step "logs"
note "main log:   $(mainlog)  ($(wc -l <"$(mainlog)") lines)"
note "error log:  $(errlog)  ($(wc -l <"$(errlog)") lines)"
note "records of the stand-ins: $client_rec"
note "                          $server_rec"
ok "logs written"

on_exit
left=$(demo_processes)
if [ -n "$left" ]; then
    bad "processes left running:"; echo "$left" | show
    steps_ok=$((steps_ok - 1))
fi
say "Demo finished: $steps_ok of $steps_total steps seen, $((SECONDS - t0)) s"
[ "$steps_ok" -eq "$steps_total" ] && exit 0
exit 1
