#!/usr/bin/env bash
# Runs a test command and, when it exits non-zero, says so on the last line.
#   run-checked.sh command [args...]
#
# Tests are judged by their output (googletest's "[  PASSED  ]", a script's
# "E2E PASSED"), because a program killed under Wine exits 0 and prints nothing.
# ctest ignores the exit status once an output pattern is set, so a program that
# printed its success and then failed (a LeakSanitizer report at exit, a crash in
# a destructor) would pass: this line is what the failure pattern catches.
#
# A Windows test program is started through wine-run.sh. Once in a long while
# Wine itself ends with status 1 within milliseconds and without a byte of
# output, before the program ran at all (every test program prints its first
# line at once). Only that case is run once more, with a line saying so; the
# second run is judged like any other, so a program that fails the same way
# twice still fails, and nothing that printed anything is ever run again.

# The command writes into a file, not into ctest's pipe, and the file is shown to ctest as it
# grows until the command has ended. A process the command leaves behind (a Wine service started
# on demand, a program a test started) inherits that file, never the pipe: ctest would otherwise
# wait for it until the test's time-out, though the test had printed its result and ended. The
# command itself runs in the foreground: a background job of a script starts with SIGINT ignored,
# and a test that interrupts a program of its own could not.
run_once() {
    local out=$1 status
    shift
    : >"$out"
    # tail ends once the sentinel has gone, after showing what the file still holds.
    sleep 2147483647 >/dev/null 2>&1 &
    local sentinel=$!
    tail -n +1 -f --pid="$sentinel" "$out" &
    local shower=$!
    "$@" >"$out" 2>&1 </dev/null
    status=$?
    kill "$sentinel" 2>/dev/null
    wait "$shower"
    return "$status"
}

out=$(mktemp "${TMPDIR:-/tmp}/kx-run-checked.XXXXXX") || exit 125
trap 'rm -f "$out"' EXIT

run_once "$out" "$@"
status=$?
case ${1##*/} in
wine-run.sh)
    if [ "$status" -ne 0 ] && [ ! -s "$out" ]; then
        echo "[  NOTE    ] Wine ended with status $status before the program printed anything; running it again"
        run_once "$out" "$@"
        status=$?
    fi
    ;;
esac
if [ "$status" -ne 0 ]; then
    echo "[  FAILED  ] exit status $status from: $*"
fi
exit "$status"
