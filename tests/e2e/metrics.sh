#!/usr/bin/env bash
# The Windows service's metrics under Wine, read by the real tools: the service's first execution
# ("-testonce") starts the stand-in client and writes its metrics file into the folder of
# metricsFolder=; Debian's node_exporter, on a port of its own, scrapes it through its textfile
# collector without a scrape error; promtool checks the file and the rules file of the docs.
#   metrics.sh <kxAutostartservice.exe> <build dir> <wine wrapper>
set -u
exe=$1
build=$2
wine=$3
work=$PWD/metrics
failures=0
. "$(dirname "${BASH_SOURCE[0]}")/lib/farm.sh"
. "$(dirname "${BASH_SOURCE[0]}")/lib/metrics.sh"
exe=$(e2e_program "$exe")
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

root=$work/farm
cleanup() {
    stop_node_exporter
    kill_farm "$root/bin/win64"
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$work/textfile"
make_farm "$root" "$exe" "$build" || { echo "FAIL: cannot build the farm"; exit 1; }
bin=$root/bin/win64
printf 'loginUser=render\r\nloginPassword=secret\r\nchangeUser=0\r\nStartupWaittime=1\r\nExecutable=debug%s\r\nNoLocalCopy=1\r\nmetricsFolder=%s\r\n' \
    "$(winpath "$bin")\\kxClient.exe" "$(winpath "$work/textfile")" >"$bin/kxAutostartservice.cfg"
echo "--- $(date +%T) -testonce writes the metrics"
timeout 120 "$wine" "$bin/kxAutostartservice.exe" -testonce </dev/null >"$work/testonce.out" 2>&1
contains "$work/testonce.out" "test once done" "-testonce"
[ -f "$work/textfile/kxautostartservice.prom" ] || fail "no metrics file in $work/textfile"
contains "$work/textfile/kxautostartservice.prom" "# TYPE kxautostart_program_running gauge" "the file"
check_metrics_folder "$work/textfile" "Wine" \
    'kxautostart_up 1' \
    'kxautostart_build_info{version="9.1.10d"} 1' \
    'kxautostart_program_running{entry="1",program="kxClient.exe"} 1' \
    'kxautostart_program_restarts_total{entry="1",program="kxClient.exe"} 0' \
    'kxautostart_program_backoff_step{entry="1",program="kxClient.exe"} 0' \
    'kxautostart_program_started_from_cache{entry="1",program="kxClient.exe"} 0' \
    'kxautostart_cycles_total 0'
check_rules_file "$source_dir/docs/kxautostart-rules.yml"

# A CR LF file is what node_exporter refuses: the check above would have seen it.
sed 's/$/\r/' "$work/textfile/kxautostartservice.prom" >"$work/crlf.prom.txt"
mkdir -p "$work/crlf" && cp "$work/crlf.prom.txt" "$work/crlf/kxautostartservice.prom"
scrape_folder "$work/crlf" "$work/crlf.scrape" "$work/crlf.node_exporter.log" || fail "node_exporter on the CR LF folder did not answer"
grep -qxF 'node_textfile_scrape_error 1' "$work/crlf.scrape" || fail "the CR LF file was not refused: the scrape check cannot tell a bad file"

if [ "$failures" -ne 0 ]; then
    echo "E2E FAILED: $failures check(s)"
    exit 1
fi
echo "E2E PASSED"
