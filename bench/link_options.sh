#!/usr/bin/env bash
# What envio-cli's link options cost between two offices simulated on this machine: the wire
# compressed or not at 2 and 10 Mbit/s (40 ms round trip), and the watch of --espera-red on a
# healthy 40 ms link. By hand; prints figures, asserts nothing. Settings:
#   LINK_ROWS=3000          RECIBOS rows (VARCHAR observation) in both companies
#   LINK_DELAY_MS=20        each way
#   LINK_RATES="2000 10000" kbit/s each way
#   LINK_ROUNDS=2           runs of each case (the figure is their median... of two: the mean)
#   LINK_PORT=3460          the server; +1/+2 proxies, +3/+4 their counters
#   LINK_BUILD_DIR          a configured build directory (default: build in the project)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${LINK_BUILD_DIR:-$ROOT/build}
ROWS=${LINK_ROWS:-3000}
DELAY_MS=${LINK_DELAY_MS:-20}
RATES=${LINK_RATES:-2000 10000}
ROUNDS=${LINK_ROUNDS:-2}
PORT=${LINK_PORT:-3460}
OP=$((PORT + 1)) DP=$((PORT + 2)) OC=$((PORT + 3)) DC=$((PORT + 4))

cmake --build "$BUILD" -j2 --target envio-bench envio-cli envio-latency-proxy >/dev/null
BENCH=$BUILD/bench/envio-bench
PROXY=$BUILD/bench/envio-latency-proxy
CLI=$BUILD/envio-cli
. "$ROOT/bench/lib.sh"
bench_need "$BENCH" "$PROXY" "$CLI"

bench_data link-options
DATA=$BENCH_DATA
echo "preparing $ROWS RECIBOS rows"
"$BENCH" prepare "$DATA/RECIBOS" "$ROWS" RECIBOS >/dev/null
BOUND=$(( $("$BENCH" first-key) - 1 ))

bench_server "$PORT"
export ENVIO_BENCH_PASSWORD_FILE=$ENVIO_TEST_PASSWORD_FILE
export ENVIO_ORIGEN_CLAVE=$PASSWORD ENVIO_DESTINO_CLAVE=$PASSWORD
ENTRY="localhost/$PORT:$DATA/RECIBOS"

start_proxies() { # $1: rate in kbit/s, empty for none
    bench_proxy "$OP" "$PORT" "$DELAY_MS" "$OC" "$1"
    bench_proxy "$DP" "$PORT" "$DELAY_MS" "$DC" "$1"
}
stop_proxies() { bench_stop_proxies; }
bytes() { # total bytes both ways through both proxies so far
    local total=0 line
    for c in "$OC" "$DC"; do
        line=$("$PROXY" stats "$c")
        total=$((total + $(sed -E 's/.*bytes_up=([0-9]+).*/\1/' <<<"$line") + $(sed -E 's/.*bytes_down=([0-9]+).*/\1/' <<<"$line")))
    done
    echo "$total"
}
run_once() { # extra envio-cli options; prints "seconds bytes"
    "$BENCH" reset "$ENTRY" RECIBOS --desde "$BOUND" >/dev/null
    local before after t0 t1
    before=$(bytes)
    t0=$(date +%s.%N)
    "$CLI" --origen-servidor "127.0.0.1/$OP:$DATA/RECIBOS" --origen-usuario SYSDBA --origen-compania 001 \
        --destino-servidor "127.0.0.1/$DP:$DATA/RECIBOS" --destino-usuario SYSDBA --destino-compania 002 \
        --tipo RECIBOS --desde "$BOUND" --sin-diario "$@" >/dev/null
    t1=$(date +%s.%N)
    after=$(bytes)
    "$BENCH" check "$ENTRY" RECIBOS >/dev/null
    echo "$(echo "$t1 - $t0" | bc) $((after - before))"
}
measure() { # label, options...; prints the mean of LINK_ROUNDS runs
    local label=$1
    shift
    local s=0 b=0 out
    for _ in $(seq "$ROUNDS"); do
        out=$(run_once "$@")
        s=$(echo "$s + ${out% *}" | bc)
        b=$((b + ${out#* }))
    done
    printf '  %-28s %8.2f s  %10d bytes\n' "$label" "$(echo "$s / $ROUNDS" | bc -l)" $((b / ROUNDS))
}

echo
echo "== compression, $ROWS rows all differing, $((2 * DELAY_MS)) ms round trip (mean of $ROUNDS)"
for rate in $RATES; do
    start_proxies "$rate"
    echo "RESULT rate=${rate}kbit/s"
    measure "--compresion no" --compresion no
    measure "--compresion si" --compresion si
    stop_proxies
done

echo
echo "== the watch of --espera-red on a healthy link ($((2 * DELAY_MS)) ms, no rate limit)"
start_proxies ""
measure "--espera-red 0 (no watch)" --espera-red 0
measure "--espera-red 120" --espera-red 120
stop_proxies
