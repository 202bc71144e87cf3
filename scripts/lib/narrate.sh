# The narration and waiting helpers of the two demos (run.sh under Wine, run_linux.sh natively);
# sourced, never run. Each demo sets $logdir before it looks at the logs.

t0=$SECONDS
steps_ok=0
steps_total=0

say() { printf '\n[%3d s] %s\n' "$((SECONDS - t0))" "$*"; }
note() { printf '         %s\n' "$@"; }
ok() { steps_ok=$((steps_ok + 1)); printf '         OK: %s\n' "$*"; }
bad() { printf '         NOT SEEN: %s\n' "$*"; }
step() { steps_total=$((steps_total + 1)); say "Step $steps_total: $*"; }
# Shows lines of a file indented (CR LF as the Windows service writes them, or LF).
show() { tr -d '\r' | sed 's/^/           | /'; }

mainlog() { ls "$logdir"/kxAutostartservice_*.log 2>/dev/null | grep -v '_Errors\.log$' | head -n 1; }
errlog() { ls "$logdir"/kxAutostartservice_*_Errors.log 2>/dev/null | head -n 1; }

# Waits up to $1 seconds for the command after it to succeed, polling every half second.
wait_for() {
    local limit=$1 end
    shift
    end=$((SECONDS + limit))
    while [ $SECONDS -lt $end ]; do
        "$@" && return 0
        sleep 0.5
    done
    "$@"
}
count() { local n; n=$(grep -c -- "$1" "$2" 2>/dev/null); echo "${n:-0}"; }
# grep -q on a file that may not exist yet; the log's name is looked up at every call.
seen_in() { grep -qs -- "$1" "$2"; }
in_errlog() { local f; f=$(errlog); [ -n "$f" ] && grep -qs -- "$1" "$f"; }
more_starts() { [ "$(count "$1" "$2")" -gt "$3" ]; }
