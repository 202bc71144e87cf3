#!/usr/bin/env bash
# The real executable under Wine: command line, exit codes, start-up paths, logs, and the
# service's install, start, stop and removal through the service control manager.
#   service_host.sh <kxAutostartservice.exe> <build dir> <wine wrapper>
set -u
exe=$1
build=$2
wine=$3
work=$PWD/service_host
failures=0

. "$(dirname "${BASH_SOURCE[0]}")/lib/farm.sh"
exe=$(e2e_program "$exe")
hold_service_lock "$build" "$0" "$@"

expect_code() { # expected actual what
    [ "$1" = "$2" ] || fail "$3: exit code $2, expected $1"
}

cleanup_service() {
    "$wine" sc stop NimbarService >/dev/null 2>&1
    "$wine" sc delete NimbarService >/dev/null 2>&1
}
trap cleanup_service EXIT

rm -rf "$work"
root=$work/root
mkdir -p "$root/bin/win64" "$root/sub/log"
cp "$exe" "$root/bin/win64/kxAutostartservice.exe"
prog="$root/bin/win64/kxAutostartservice.exe"
run() { "$wine" "$prog" "$@" </dev/null 2>/dev/null | tr -d '\r'; return "${PIPESTATUS[0]}"; }

# --- help, byte for byte (line ends as the console gives them, CR dropped) -------------------
run --HELP >"$work/help.out"
expect_code 0 $? "--help"
cat >"$work/help.expected" <<'TEXT'
----------------------------------------------------------------
kxAutostartservice  9.1.10d
Nimbar render farm start-up service. Run with --help for the command line.
----------------------------------------------------------------

Commandline arguments:
 [No parameter]:  service/daemon start  
 -install:   register this executable as service/daemon 
 -uninstall:  de-register this executable as service/daemon 
     
Linux Only, after daemon installaton: 
  systemctl start kxAutostartservice.service:     start daemon
  systemctl stop  kxAutostartservice.service:     stop daemon,kxClient and kxServer
  systemctl status kxAutostartservice.service:    check/find if daemon is running

TEXT
cmp -s "$work/help.out" "$work/help.expected" || { fail "--help output differs"; diff "$work/help.expected" "$work/help.out"; }
# Only as the first argument; a service object is never built for it, so no log appears.
[ -z "$(ls "$root/sub/log")" ] || fail "--help wrote a log"

# --- unknown flags and abbreviations ---------------------------------------------------------
for flag in -inst -uninst '%s%n%d%x' /install-now; do
    run "$flag" >"$work/unknown.out"
    expect_code 2 $? "unknown flag $flag"
    contains "$work/unknown.out" "Unknown commandline flag: $flag" "console for $flag"
done
errlog=$(ls "$root"/sub/log/kxAutostartservice_*_Errors.log 2>/dev/null | head -1)
[ -n "$errlog" ] || fail "no error log kxAutostartservice_<Computer>_Errors.log in sub/log"
if [ -n "$errlog" ]; then
    contains "$errlog" "] Unknown commandline flag:  -inst" "error log"
    contains "$errlog" "] Unknown commandline flag:  %s%n%d%x" "error log keeps a percent sign"
    [ "$(grep -c 'Unknown commandline flag' "$errlog")" = 4 ] || fail "four unknown-flag lines expected"
    [ "$(head -c 200 "$errlog" | grep -c $'\r$')" -ge 1 ] || fail "error-log lines end in CR LF"
    # A flag with a line end of its own stays on its one line, the line end escaped.
    run $'-x\r\n01:00.00 [ 9.1.10d |forged' >/dev/null
    expect_code 2 $? "unknown flag with a line end"
    contains "$errlog" '] Unknown commandline flag:  -x\r\n01:00.00 [ 9.1.10d |forged' "escaped line end"
    [ "$(grep -c 'forged' "$errlog")" = 1 ] || fail "the forged text on a line of its own"
fi

# --- test once without configuration: init fails, exit 1 --------------------------------------
run -testonce >"$work/testonce.out"
expect_code 1 $? "-testonce"
contains "$work/testonce.out" "Starting test..." "-testonce"
lacks "$work/testonce.out" "init done" "-testonce without configuration"
contains "$work/testonce.out" "------------- readCfg  $(winpath "$root")\\bin\\win64\\kxAutostartservice.cfg" "-testonce looks beside the exe"
mainlog=$(ls "$root"/sub/log/kxAutostartservice_*.log 2>/dev/null | grep -v _Errors | head -1)
[ -n "$mainlog" ] || fail "no main log in sub/log"
[ -n "$mainlog" ] && contains "$mainlog" "|  " "main log written in the test mode"

# --- a configuration whose password does not decode -------------------------------------------
cfg="$root/bin/win64/kxAutostartservice.cfg"
printf 'loginUser=render\r\nloginPassword=kxCAABCDE\r\nExecutable=debugC:\\farm\\bin\\win64\\kxClient.exe\r\n' >"$cfg"
run -testonce >"$work/badpass.out"
expect_code 1 $? "-testonce with a bad password"
lacks "$work/badpass.out" "init done" "bad password"
[ -n "$errlog" ] && { grep -q " Unable to decode loginPassword"$'\r'"\$" "$errlog" || fail "error line ending in ' Unable to decode loginPassword'"; }
lacks "$errlog" "kxCAABCDE" "the password stays out of the log"

# --- a development tree: the configuration three folders up ------------------------------------
dev=$work/dev
mkdir -p "$dev/out_debug/x64/bin"
cp "$exe" "$dev/out_debug/x64/bin/kxAutostartservice.exe"
printf 'loginUser=render\nloginPassword=secret\nExecutable=debugC:\\farm\\bin\\win64\\kxClient.exe\nStartOnce=1\n' >"$dev/kxAutostartservice.cfg"
"$wine" "$dev/out_debug/x64/bin/kxAutostartservice.exe" -testonce </dev/null 2>/dev/null | tr -d '\r' >"$work/dev.out"
contains "$work/dev.out" "init done" "config found three folders up"
contains "$work/dev.out" "test once done" "first execution"
lacks "$work/dev.out" "secret" "the password stays off the console"
[ -f "$dev/out_debug/x64/bin/kxAutostartservice.log" ] || fail "development tree logs beside the exe"
# The looping test mode ends after the first execution when the configuration says StartOnce.
"$wine" "$dev/out_debug/x64/bin/kxAutostartservice.exe" -TEST </dev/null 2>/dev/null | tr -d '\r' >"$work/devtest.out"
expect_code 0 "${PIPESTATUS[0]}" "-TEST with StartOnce"
contains "$work/devtest.out" "cfg.startOnce set, exiting" "-TEST with StartOnce"

# --- install, service states, reinstall, uninstall --------------------------------------------
rm -f "$cfg"
cleanup_service
run -install >"$work/install.out"
expect_code 0 $? "-install"
contains "$work/install.out" "Installing kxAutostartservice.. " "-install"
key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\NimbarService'
"$wine" reg query "$key" >"$work/eventlog.out" 2>/dev/null || fail "event-log key missing"
tr -d '\r' <"$work/eventlog.out" >"$work/eventlog.txt"
winexe=$(winpath "$prog")
for v in EventMessageFile CategoryMessageFile; do
    grep -qiF "$v	REG_EXPAND_SZ	$winexe" "$work/eventlog.txt" || grep -qiE "$v +REG_EXPAND_SZ +$(printf '%s' "$winexe" | sed 's/[\\.]/\\&/g')" "$work/eventlog.txt" || fail "$v"
done
grep -qiE "TypesSupported.+REG_DWORD.+0x7" "$work/eventlog.txt" || fail "TypesSupported"
grep -qiE "CategoryCount.+REG_DWORD.+0x1" "$work/eventlog.txt" || fail "CategoryCount"
"$wine" reg query 'HKLM\SYSTEM\CurrentControlSet\Services\NimbarService' 2>/dev/null | tr -d '\r' >"$work/service.txt"
grep -qF "\"$winexe\"" "$work/service.txt" || fail "binary path registered in double quotes"
contains "$work/service.txt" "Nimbar Starter. Starts and watches over kxClient/kxServer." "description"
wait_state RUNNING 10 || fail "service did not reach RUNNING"
# No configuration: init fails, the stop path runs, the service reports stopped.
wait_state STOPPED 30 || fail "service without configuration did not stop"
[ -n "$errlog" ] && contains "$errlog" "Config file not found: " "the service says why it ended"
# ... and the service manager knows it failed, and why: service-specific code 2.
"$wine" sc query NimbarService 2>/dev/null | tr -d '\r' >"$work/failed.query"
grep -qE "WIN32_EXIT_CODE +: +1066" "$work/failed.query" || fail "sc query: WIN32_EXIT_CODE 1066 expected"
grep -qE "SERVICE_EXIT_CODE +: +2 " "$work/failed.query" || fail "sc query: SERVICE_EXIT_CODE 2 expected"

# A stopped service is removed without waiting.
run -uninstall >"$work/uninstall.out"
expect_code 0 $? "-uninstall of a stopped service"
lacks "$work/uninstall.out" "Waiting" "stopped service"
wait_state GONE 5 || fail "service still there after -uninstall"

# Every install and uninstall spelling, with a configuration that keeps the service running.
# A stop is acted on at the first wait between cycles, so each removal waits until the service
# has logged its first execution.
printf 'loginUser=render\r\nloginPassword=secret\r\nExecutable=debugC:\\farm\\bin\\win64\\kxClient.exe\r\nwriteLogFile=1\r\n' >"$cfg"
# The stop asks the client to shut down through its commander; the stand-in beside the service
# answers at once, so every stop ends well within uninstall's wait.
cp "$build/bin/kxClientcommander.exe" "$root/bin/win64/" || fail "no stand-in commander in $build/bin"
# kxcfg beside the service reads its status file (the same build as the service).
cp "$(dirname "$exe")/kxcfg.exe" "$root/bin/win64/" || fail "no kxcfg.exe beside $exe"
kxcfg() { "$wine" "$root/bin/win64/kxcfg.exe" "$@" </dev/null 2>/dev/null | tr -d '\r'; return "${PIPESTATUS[0]}"; }
first_executions() {
    local n
    n=$(grep -c "executeFirstGlobal done" "$mainlog" 2>/dev/null)
    echo "${n:-0}"
}
wait_first_execution() { # count before
    local i
    for ((i = 0; i < 150; i++)); do
        [ "$(first_executions)" -gt "$1" ] && return 0
        sleep 0.2
    done
    return 1
}
installs=(-install /install install /I -i)
uninstalls=(-uninstall /uninstall UNINSTALL /U -u remove -remove)
for i in "${!uninstalls[@]}"; do
    inst=${installs[$((i % 5))]}
    before=$(first_executions)
    run "$inst" >"$work/inst$i.out"
    expect_code 0 $? "$inst"
    if ! wait_state RUNNING 10; then
        # What the install said and what the service manager shows, to tell a start that failed
        # from one that came late.
        fail "$inst: not running"
        cat "$work/inst$i.out"
        "$wine" sc query NimbarService 2>/dev/null | tr -d '\r'
    fi
    if ! wait_first_execution "$before"; then
        fail "$inst: no first execution logged"
        tail -n 5 "$mainlog" 2>/dev/null
        tail -n 5 "$(dirname "$mainlog")"/*_Errors.log 2>/dev/null
    fi
    if [ "$i" = 0 ]; then
        run -install >"$work/again.out"
        expect_code 1 $? "second -install"
        contains "$work/again.out" "Service already installed and running" "second -install"
        # The status of the running service: its client (a path that does not exist here) is
        # not running, so the exit status is 1.
        kxcfg status --json >"$work/status.json"
        expect_code 1 $? "kxcfg status --json"
        contains "$work/status.json" '"present": true' "kxcfg status finds the status file"
        contains "$work/status.json" '"state": "RUNNING"' "kxcfg status asks the service manager"
        contains "$work/status.json" '"program": "C:\\farm\\bin\\win64\\kxClient.exe"' "kxcfg status lists the client"
        contains "$work/status.json" '"running": false' "kxcfg status: the client is not running"
        kxcfg status >"$work/status.txt"
        expect_code 1 $? "kxcfg status"
        contains "$work/status.txt" "Service: RUNNING" "kxcfg status for people"
        contains "$work/status.txt" "NOT RUNNING" "kxcfg status for people"
    fi
    if [ "$i" = 1 ]; then
        # A stop reports its progress: stop pending with a check point above 0.
        "$wine" sc stop NimbarService 2>/dev/null | tr -d '\r' >"$work/stop.query"
        grep -qE "CHECKPOINT +: +0x0*[1-9a-f]" "$work/stop.query" || { fail "sc stop: no check point above 0"; cat "$work/stop.query"; }
        wait_state STOPPED 30 || fail "service did not stop"
        # The stop wrote the final status: stopped, with its reason; no program is shown running.
        kxcfg status >"$work/stopped.txt"
        expect_code 2 $? "kxcfg status after the stop"
        contains "$work/stopped.txt" "Service STOPPED" "kxcfg status after the stop"
        contains "$work/stopped.txt" ": stop requested" "kxcfg status after the stop"
    fi
    run "${uninstalls[$i]}" >"$work/uninst$i.out"
    expect_code 0 $? "${uninstalls[$i]}"
    wait_state GONE 5 || fail "${uninstalls[$i]}: service still installed"
done
run -uninstall >"$work/none.out"
expect_code 1 $? "-uninstall without a service"

if [ $failures -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "E2E PASSED"
