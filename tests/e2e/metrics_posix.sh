#!/usr/bin/env bash
# The Linux daemon's metrics read by the real tools: the daemon, run as systemd runs it, starts
# the stand-in client and writes its metrics into the folder of metricsFolder=; Debian's
# node_exporter, on a port of its own, scrapes them through its textfile collector without a
# scrape error; promtool checks the file and the rules file of the docs. After SIGTERM the final
# metrics and the final status say the service stopped, and "kxcfg status" exits 2.
#   metrics_posix.sh <kxAutostartservice> <build dir>
set -u
exe=$1
build=$2
work=$PWD/metrics
failures=0
. "$(dirname "${BASH_SOURCE[0]}")/lib/linux_farm.sh"
. "$(dirname "${BASH_SOURCE[0]}")/lib/metrics.sh"
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
kxcfg=$(dirname "$exe")/kxcfg
[ -x "$kxcfg" ] || kxcfg=$build/bin/kxcfg

# Names of this run's own, so that no daemon or client of another test is taken for ours.
cname=kxClientMetrics$$
dname=kxAutostartserviceMetrics$$
root=$work/farm
daemon_pid=
cleanup() {
    stop_node_exporter
    [ -n "$daemon_pid" ] && kill -9 "$daemon_pid" 2>/dev/null
    kill_linux_farm "$root/bin/lx64"
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$work/textfile"
make_linux_farm "$root" "$exe" "$build" kxServer "$cname" || { echo "FAIL: cannot build the farm"; exit 1; }
bin=$root/bin/lx64
mv "$bin/kxAutostartservice" "$bin/$dname"
printf 'loginUser=render\nloginPassword=secret\nchangeUser=0\nStartupWaittime=1\nExecutable=debug%s\nNoLocalCopy=1\nmetricsFolder=%s\n' \
    "$bin/$cname" "$work/textfile" >"$bin/kxAutostartservice.cfg"

echo "--- $(date +%T) the daemon's first execution"
# Standard error is "the journal" here as systemd makes it one: JOURNAL_STREAM names its device
# and inode. The second daemon below has none, as when started from a shell.
: >"$work/daemon.err"
JOURNAL_STREAM=$(stat -c '%d:%i' "$work/daemon.err") "$bin/$dname" </dev/null >"$work/daemon.out" 2>>"$work/daemon.err" &
daemon_pid=$!
prom=$work/textfile/kxautostartservice.prom
wait_text "$prom" "kxautostart_program_running" 30 || fail "no metrics file after 30 s"
wait_starts "$bin/$cname.standin.log" 0 10 || fail "client not started"
c="{entry=\"1\",program=\"$cname\"}"
check_metrics_folder "$work/textfile" "daemon running" \
    'kxautostart_up 1' \
    'kxautostart_build_info{version="9.1.10d"} 1' \
    "kxautostart_program_running$c 1" \
    "kxautostart_program_restarts_total$c 0" \
    "kxautostart_program_backoff_step$c 0" \
    "kxautostart_program_started_from_cache$c 0"
check_rules_file "$source_dir/docs/kxautostart-rules.yml"
status=$(ls "$root"/sub/log/kxAutostartservice_*.status 2>/dev/null | head -1)
if [ -z "$status" ]; then
    fail "no status file in sub/log"
else
    "$kxcfg" status "$status" >"$work/status.running" 2>&1
    code=$?
    [ "$code" = 0 ] || fail "kxcfg status on the running daemon's file: exit $code, expected 0 ($(cat "$work/status.running"))"
    contains "$work/status.running" "Service process $daemon_pid: runs" "kxcfg status checks the daemon"
fi

echo "--- $(date +%T) SIGTERM: the final state"
kill -TERM "$daemon_pid"
for ((i = 0; i < 150; i++)); do
    kill -0 "$daemon_pid" 2>/dev/null || break
    sleep 0.2
done
kill -0 "$daemon_pid" 2>/dev/null && fail "the daemon still runs 30 s after SIGTERM"
wait "$daemon_pid" 2>/dev/null
daemon_pid=
check_metrics_folder "$work/textfile" "daemon stopped" 'kxautostart_up 0'
if [ -n "$status" ]; then
    contains "$status" "state=stopped" "the final status"
    "$kxcfg" status "$status" >"$work/status.stopped" 2>&1
    code=$?
    [ "$code" = 2 ] || fail "kxcfg status after the stop: exit $code, expected 2 ($(cat "$work/status.stopped"))"
    contains "$work/status.stopped" "Service STOPPED" "kxcfg status after the stop"
fi
# A daemon that ends without its final status (killed): kxcfg status finds its process gone.
echo "--- $(date +%T) a daemon killed without its final status"
"$bin/$dname" </dev/null >"$work/daemon2.out" 2>"$work/daemon2.err" &
daemon_pid=$!
for ((i = 0; i < 150; i++)); do
    [ -n "$status" ] && grep -q "servicePid=$daemon_pid" "$status" 2>/dev/null && grep -q "state=running" "$status" && break
    sleep 0.2
done
if [ -n "$status" ] && grep -q "servicePid=$daemon_pid" "$status"; then
    kill -KILL "$daemon_pid"
    wait "$daemon_pid" 2>/dev/null
    daemon_pid=
    "$kxcfg" status "$status" >"$work/status.killed" 2>&1
    code=$?
    [ "$code" = 2 ] || fail "kxcfg status after SIGKILL: exit $code, expected 2 ($(cat "$work/status.killed"))"
    contains "$work/status.killed" "GONE" "kxcfg status after SIGKILL"
    "$kxcfg" status --json "$status" >"$work/status.killed.json" 2>&1
    contains "$work/status.killed.json" '"serviceProcess": "gone"' "kxcfg status --json after SIGKILL"
else
    fail "the second daemon wrote no status"
fi
kill_linux_farm "$bin"

# The journal gets nothing but error-log lines here; each with journald's prefix, the warning on
# the configuration file readable by every local user at priority 4. Without JOURNAL_STREAM the
# same lines come plain.
if grep -qv '^<[0-9]>' "$work/daemon.err"; then fail "a line without a priority prefix on standard error: $(grep -v '^<[0-9]>' "$work/daemon.err" | head -3)"; fi
grep -q '^<4>Config file readable by every local user' "$work/daemon.err" || fail "the readable configuration is no warning in the journal: $(head -3 "$work/daemon.err")"
grep -q '^Config file readable by every local user' "$work/daemon2.err" || fail "no plain line on standard error without the journal: $(head -3 "$work/daemon2.err")"
if grep -q '^<[0-9]>' "$work/daemon2.err"; then fail "a priority prefix without the journal: $(grep '^<[0-9]>' "$work/daemon2.err" | head -3)"; fi

if [ "$failures" -ne 0 ]; then
    echo "E2E FAILED: $failures check(s)"
    exit 1
fi
echo "E2E PASSED"
