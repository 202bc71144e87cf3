# Shared by the Linux end-to-end scripts and the Linux demo: a farm of native stand-ins, the
# daemon's notify socket, and finding what runs from a folder. Sourced, never run. The generic
# checks (fail, contains, lacks, starts, wait_starts, wait_text) come from farm.sh.
. "$(dirname "${BASH_SOURCE[0]}")/farm.sh"

# Builds a farm that is also the daemon's installation:
#   <root>/bin/lx64/kxAutostartservice, the four stand-ins beside it, <root>/sub/log/, <root>/autoload/
#   make_linux_farm <root> <daemon> <build dir> [server name] [client name]
# The daemon finds its programs by name anywhere on the machine, as other tests running beside
# it do theirs: a test gives its server and client names of their own ("kxServer..." stays a
# server, anything else not a commander plays the client). The commanders keep their names.
make_linux_farm() {
    local root=$1 exe=$2 build=$3 server=${4:-kxServer} client=${5:-kxClient} p
    rm -rf "$root"
    mkdir -p "$root/bin/lx64" "$root/sub/log" "$root/autoload" "$root/tc" || return 1
    cp "$exe" "$root/bin/lx64/kxAutostartservice" || return 1
    cp "$build/bin/kxServer" "$root/bin/lx64/$server" || return 1
    cp "$build/bin/kxClient" "$root/bin/lx64/$client" || return 1
    for p in kxServercommander kxClientcommander; do
        cp "$build/bin/$p" "$root/bin/lx64/" || return 1
    done
}

# Pids of the processes whose executable lies in folder $1; $2, if given, narrows it to that
# file name. Only what runs from that folder is ever listed.
linux_farm_pids() {
    local dir=$1 name=${2:-} pid exe
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
        [ "$pid" = "$$" ] && continue
        exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
        exe=${exe% (deleted)}
        case $exe in
        "$dir/$name"*) [ -z "$name" ] || [ "$exe" = "$dir/$name" ] && echo "$pid" ;;
        esac
    done
}

# Pids of the stand-in farm programs (not the daemon) running from folder $1.
linux_standin_pids() {
    linux_farm_pids "$1" | while read -r pid; do
        case $(basename "$(readlink "/proc/$pid/exe" 2>/dev/null)") in
        kxAutostartservice*) ;;
        *) echo "$pid" ;;
        esac
    done
}

kill_linux_farm() {
    local pid
    for pid in $(linux_farm_pids "$1"); do
        kill -9 "$pid" 2>/dev/null
    done
}

# Waits up to $2 seconds until no stand-in runs from folder $1.
wait_no_linux_standin() {
    local i
    for ((i = 0; i < $2 * 5; i++)); do
        [ -z "$(linux_standin_pids "$1")" ] && return 0
        sleep 0.2
    done
    return 1
}

# Listens on a notify socket as systemd does and writes every message, one datagram a line, to a
# file: listen_notify <socket: a path or @name> <file>. Sets $notify_pid.
listen_notify() {
    : >"$2"
    python3 -c '
import socket, sys
name = sys.argv[1]
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind("\0" + name[1:] if name.startswith("@") else name)
with open(sys.argv[2], "a") as out:
    print("listening", file=sys.stderr, flush=True)
    while True:
        data = s.recv(4096)
        out.write(data.decode(errors="replace").replace("\n", "\\n") + "\n")
        out.flush()
' "$1" "$2" 2>"$2.ready" &
    notify_pid=$!
    local i
    for ((i = 0; i < 50; i++)); do
        grep -q listening "$2.ready" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# Line number of the first line of file $1 that is exactly $2 (0 when none).
line_of() {
    local n
    n=$(grep -nxF -- "$2" "$1" 2>/dev/null | head -1 | cut -d: -f1)
    echo "${n:-0}"
}

# Waits up to $2 seconds for process $1 to end.
wait_gone() {
    local i
    for ((i = 0; i < $2 * 5; i++)); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.2
    done
    return 1
}
