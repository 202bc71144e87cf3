# Shared by the metrics end-to-end scripts: Debian's node_exporter reading the service's metrics
# file through its textfile collector, scraped with curl, and promtool's checks. Sourced, never
# run; fail() comes from farm.sh.

# A free TCP port on 127.0.0.1, never node_exporter's own 9100 (a real one may run there).
free_port() {
    local port
    while :; do
        port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
        [ "$port" != 9100 ] && echo "$port" && return 0
    done
}

node_pid=
stop_node_exporter() {
    [ -n "$node_pid" ] || return 0
    kill "$node_pid" 2>/dev/null
    wait "$node_pid" 2>/dev/null
    node_pid=
}

# Scrapes the metrics of the folder $1 into file $2 through a node_exporter of its own (its log
# in $3); false when it never answered.
scrape_folder() {
    local dir=$1 out=$2 log=$3 port i
    port=$(free_port)
    prometheus-node-exporter --web.listen-address="127.0.0.1:$port" --collector.disable-defaults --collector.textfile \
        --collector.textfile.directory="$dir" >"$log" 2>&1 &
    node_pid=$!
    for ((i = 0; i < 100; i++)); do
        if curl -sf "http://127.0.0.1:$port/metrics" >"$out" 2>/dev/null; then
            stop_node_exporter
            return 0
        fi
        sleep 0.1
    done
    stop_node_exporter
    return 1
}

# The checks of one metrics folder $1 as node_exporter and promtool see it; $2 names the step;
# every further argument is a line the scrape must hold exactly.
check_metrics_folder() {
    local dir=$1 what=$2 scrape line lint
    shift 2
    scrape=$dir.scrape
    if ! scrape_folder "$dir" "$scrape" "$dir.node_exporter.log"; then
        fail "$what: node_exporter did not answer (see $dir.node_exporter.log)"
        return
    fi
    grep -qxF 'node_textfile_scrape_error 0' "$scrape" || fail "$what: node_exporter reports a textfile scrape error: $(grep -F textfile "$scrape" | tr '\n' ' ')"
    for line in "$@"; do
        grep -qxF -- "$line" "$scrape" || fail "$what: '$line' not in the scrape ($scrape)"
    done
    # The file itself: the exposition format and Prometheus' naming rules.
    if ! lint=$(promtool check metrics <"$dir/kxautostartservice.prom" 2>&1); then
        fail "$what: promtool check metrics: $lint"
    elif [ -n "$lint" ]; then
        fail "$what: promtool check metrics found problems: $lint"
    fi
    if grep -q $'\r' "$dir/kxautostartservice.prom"; then fail "$what: a CR in the metrics file"; fi
    ls "$dir" | grep -v '\.prom$' | grep -q . && fail "$what: something beside the .prom file in $dir: $(ls "$dir")"
}

# The rules file of docs/monitoring.md.
check_rules_file() {
    local rules=$1 out
    out=$(promtool check rules "$rules" 2>&1) || fail "promtool check rules $rules: $out"
}
