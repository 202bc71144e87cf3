# Shared by the end-to-end scripts that run the service against the stand-in farm programs.
# Sourced, never run: every tests/e2e/*.sh is a test of its own, this folder is not.
# Expects $wine (the build's wine-run.sh) to be set by the caller.

winpath() { echo "Z:$(echo "$1" | sed 's|/|\\|g')"; }

# The service the script drives: the one it was given (this tree's), or the one in the folder
# KX_E2E_PROGRAMS names (the test command names the release build's shipped programs).
e2e_program() {
    if [ -n "${KX_E2E_PROGRAMS:-}" ]; then echo "$KX_E2E_PROGRAMS/kxAutostartservice.exe"; else echo "$1"; fi
}

# Checks of the test scripts; each failure counts in $failures.
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
contains() { # file text what
    grep -qF -- "$2" "$1" 2>/dev/null || fail "$3: '$2' not in $1"
}
lacks() {
    if grep -qF -- "$2" "$1" 2>/dev/null; then fail "$3: '$2' found in $1"; fi
}

# Waits up to $2 seconds until `sc query` shows state $1 (RUNNING, STOPPED) or the service is
# gone (GONE).
wait_state() {
    local want=$1 limit=$2 i out code
    for ((i = 0; i < limit * 5; i++)); do
        out=$("$wine" sc query NimbarService 2>/dev/null)
        code=$?
        if [ "$want" = GONE ]; then
            [ $code -ne 0 ] && [ -z "$out" ] && return 0
        elif echo "$out" | grep -q "$want"; then
            return 0
        fi
        sleep 0.2
    done
    return 1
}

# Builds a farm that is also the service's installation:
#   <root>\bin\win64\kxAutostartservice.exe, the four stand-ins beside it, <root>\sub\log\, <root>\autoload\
#   make_farm <root> <service exe> <build dir>
make_farm() {
    local root=$1 exe=$2 build=$3 p
    rm -rf "$root"
    mkdir -p "$root/bin/win64" "$root/sub/log" "$root/autoload" || return 1
    cp "$exe" "$root/bin/win64/kxAutostartservice.exe" || return 1
    for p in kxServer kxClient kxServercommander kxClientcommander; do
        cp "$build/bin/$p.exe" "$root/bin/win64/" || return 1
    done
}

# Linux pids of the Wine processes running a program from the folder $1 (a Linux path), matched
# on the Windows path Wine shows as the command line; $2, if given, narrows it to that file name.
# Only what runs from that folder is ever listed, so nothing else on the machine is touched.
farm_pids() {
    local dir pattern pid cmd
    dir=$(winpath "$1")
    pattern="$dir\\${2:-}"
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
        [ "$pid" = "$$" ] && continue
        cmd=$( { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null) || continue
        case $cmd in
        *"$pattern"*) echo "$pid" ;;
        esac
    done
}

# Kills, by Linux pid, every program running from folder $1; works without the Wine server.
kill_farm() {
    local pid
    for pid in $(farm_pids "$1"); do
        kill -9 "$pid" 2>/dev/null
    done
}

# Number of starts in a stand-in record (0 when the record does not exist yet).
starts() {
    local n
    n=$(grep -c '^start ' "$1" 2>/dev/null)
    echo "${n:-0}"
}

# Waits up to $3 seconds until record $1 shows more than $2 starts.
wait_starts() {
    local i
    for ((i = 0; i < $3 * 5; i++)); do
        [ "$(starts "$1")" -gt "$2" ] && return 0
        sleep 0.2
    done
    return 1
}

# Waits up to $3 seconds until file $1 contains the text $2.
wait_text() {
    local i
    for ((i = 0; i < $3 * 5; i++)); do
        grep -qF -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.2
    done
    return 1
}

# Waits up to $2 seconds until no stand-in program runs from folder $1.
wait_no_standin() {
    local i
    for ((i = 0; i < $2 * 5; i++)); do
        [ -z "$(standin_pids "$1")" ] && return 0
        sleep 0.2
    done
    return 1
}

# Linux pids of the stand-in farm programs (not the service) running from folder $1.
standin_pids() {
    local p
    for p in kxServer.exe kxClient.exe kxServercommander.exe kxClientcommander.exe; do
        farm_pids "$1" "$p"
    done
}

# Every script that installs NimbarService into the build's prefix runs alone: ctest runs tests
# side by side, and two of them would stop and remove each other's service. Runs the calling
# script again (script and arguments follow the build dir) holding <build>/nimbar-service.lock.
# The lock is not handed to the script, so a Wine server started under it cannot keep it.
hold_service_lock() {
    local build=$1
    shift
    [ -n "${KX_SERVICE_LOCK_HELD:-}" ] && return 0
    export KX_SERVICE_LOCK_HELD=1
    exec flock -o -w 280 "$build/nimbar-service.lock" bash "$@"
}
