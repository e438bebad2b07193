# Pieces the benchmark scripts share (sourced, never run): a private server, latency proxies
# with their counters, and medians. The caller sets ROOT (the project) and uses `set -euo pipefail`.
#
#   bench_need FILE...                      each an executable, or exit 2
#   bench_data NAME                         a fresh data directory, exported as BENCH_DATA, with
#                                           the lock and state directories the server and the
#                                           journal use; removed with everything else on exit
#   bench_server PORT                       a private server on PORT; sets PASSWORD
#   bench_proxy LISTEN PORT DELAY_MS CONTROL [RATE]   a latency proxy to the server's PORT,
#                                           DELAY_MS each way, its counters on CONTROL
#                                           (RATE: kbit/s each way), and waits for it
#   bench_stop_proxies                      stops the proxies started so far
#   bench_round_trips CONTROL               the round trips a proxy has seen so far
#   bench_counter CONTROL NAME              one of its counters (bytes_up, bytes_down, ...)
#   bench_median                            the median of the numbers on stdin, one a line

BENCH_PIDS=()
BENCH_SERVER_DIR=
BENCH_DATA=

bench_stop_proxies() {
    local pid
    for pid in "${BENCH_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${BENCH_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
    BENCH_PIDS=()
}

bench_cleanup() {
    bench_stop_proxies
    [ -z "$BENCH_SERVER_DIR" ] || "$ROOT/scripts/test-server.sh" stop "$BENCH_SERVER_DIR" >/dev/null 2>&1 || true
    [ -z "$BENCH_DATA" ] || rm -rf "$BENCH_DATA"
}
trap bench_cleanup EXIT

bench_need() {
    local f
    for f; do
        [ -x "$f" ] || { echo "missing $f: build envio-bench, envio-latency-proxy and envio-cli first" >&2; exit 2; }
    done
}

bench_data() {
    BENCH_DATA=$(mktemp -d "/tmp/$1.XXXXXX")
    # The server runs as another user: it must reach the databases made here.
    chmod 0755 "$BENCH_DATA"
    mkdir -p "$BENCH_DATA/lock" "$BENCH_DATA/state"
    export BENCH_DATA FIREBIRD_LOCK=$BENCH_DATA/lock XDG_STATE_HOME=$BENCH_DATA/state
}

bench_server() {
    BENCH_SERVER_DIR=$BENCH_DATA/server
    eval "$("$ROOT/scripts/test-server.sh" start "$BENCH_SERVER_DIR" "$1" | sed 's/^/export /')"
    PASSWORD=$(cat "$ENVIO_TEST_PASSWORD_FILE")
}

bench_wait_port() {
    local _
    for _ in $(seq 50); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.1
    done
    echo "nothing listens on port $1" >&2
    exit 1
}

bench_proxy() {
    local rate=()
    [ -z "${5:-}" ] || rate=(--rate "$5")
    "$PROXY" forward "$1" "127.0.0.1:$2" "$3" --control "$4" "${rate[@]}" 2>>"$BENCH_DATA/proxies.log" &
    BENCH_PIDS+=($!)
    bench_wait_port "$4"
}

bench_round_trips() { "$PROXY" stats "$1" | sed -E 's/.*round_trips=([0-9]+).*/\1/'; }
bench_counter() { "$PROXY" stats "$1" | sed -E "s/.* $2=([0-9]+).*/\\1/"; }

bench_median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
