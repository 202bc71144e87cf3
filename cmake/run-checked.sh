#!/usr/bin/env bash
# Runs a test command and, when it exits non-zero, says so on the last line.
#   run-checked.sh command [args...]
#
# Tests are judged by their output (googletest's "[  PASSED  ]", a script's
# "E2E PASSED"), because a program killed under Wine exits 0 and prints nothing.
# ctest ignores the exit status once an output pattern is set, so a program that
# printed its success and then failed (a LeakSanitizer report at exit, a crash in
# a destructor) would pass: this line is what the failure pattern catches.

"$@"
status=$?
if [ "$status" -ne 0 ]; then
    echo "[  FAILED  ] exit status $status from: $*"
fi
exit "$status"
