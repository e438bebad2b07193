#!/usr/bin/env bash
# The per-row benchmark (by hand): round trips and seconds a row of the per-row engine between
# two offices simulated on loopback, for the window's send (envio-bench-ventana: the engine as
# "Enviar" runs it) and for envio-cli --por-fila with its journal. A private server (forced
# writes on) holds both companies; origin and destination are each reached through their own
# latency proxy (envio-latency-proxy), DELAY_MS each way. Round trips come from the proxies'
# counters (a client turn is one round trip); the fixed cost of a run (sign-in, connections,
# queries: a bound above every key) is measured apart and taken off.
# Figures are printed; nothing is asserted on them.
#
# Settings (environment):
#   PORFILA_ROWS=200            rows of each kind sent (the last ones of the fixture's added rows)
#   PORFILA_KINDS="RECIBOS FACTURAS"   kinds (RECIBOS: VARCHAR observation, FACTURAS: BLOB)
#   PORFILA_DELAY_MS=20         each way (round trip twice that)
#   PORFILA_NOTES=corta         the rows' values (envio-bench prepare --notas corta|1k|mixta)
#   PORFILA_PORT=3340           the server; +1/+2 origin/destination proxies, +3/+4 their counters
#   BENCH_BUILD_DIR             default build in the project (its configured build type)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD_DIR:-$ROOT/build}
ROWS=${PORFILA_ROWS:-200}
KINDS=${PORFILA_KINDS:-RECIBOS FACTURAS}
DELAY_MS=${PORFILA_DELAY_MS:-20}
NOTES=${PORFILA_NOTES:-corta}
PORT=${PORFILA_PORT:-3340}
ORIGIN_PROXY=$((PORT + 1)) DESTINATION_PROXY=$((PORT + 2))
ORIGIN_CONTROL=$((PORT + 3)) DESTINATION_CONTROL=$((PORT + 4))

echo "building envio-bench, envio-bench-ventana, envio-cli, envio-latency-proxy in $BUILD"
cmake --build "$BUILD" -j2 --target envio-bench envio-bench-ventana envio-cli envio-latency-proxy >/dev/null
BENCH=$BUILD/bench/envio-bench
WINDOW=$BUILD/bench/envio-bench-ventana
PROXY=$BUILD/bench/envio-latency-proxy
CLI=$BUILD/envio-cli

DATA=$BUILD/por-fila-data
SERVER_DIR=$DATA/server
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    "$ROOT/scripts/test-server.sh" stop "$SERVER_DIR" >/dev/null 2>&1 || true
}
cleanup
trap cleanup EXIT
rm -rf "$DATA"
mkdir -p "$DATA/lock" "$DATA/state"
export FIREBIRD_LOCK=$DATA/lock
export XDG_STATE_HOME=$DATA/state

echo "preparing $ROWS rows ($NOTES notes) of each of: $KINDS"
for kind in $KINDS; do
    "$BENCH" prepare "$DATA/$kind" "$ROWS" "$kind" --notas "$NOTES" >/dev/null
done
FIRST_KEY=$("$BENCH" first-key)
BOUND=$((FIRST_KEY - 1))
EMPTY_BOUND=$((FIRST_KEY + ROWS + 1000))

eval "$("$ROOT/scripts/test-server.sh" start "$SERVER_DIR" "$PORT" | sed 's/^/export /')"
export ENVIO_BENCH_PASSWORD_FILE=$ENVIO_TEST_PASSWORD_FILE
PASSWORD=$(cat "$ENVIO_BENCH_PASSWORD_FILE")

wait_port() {
    for _ in $(seq 50); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.1
    done
    echo "nothing listens on port $1" >&2
    exit 1
}
"$PROXY" forward "$ORIGIN_PROXY" "127.0.0.1:$PORT" "$DELAY_MS" --control "$ORIGIN_CONTROL" 2>>"$DATA/proxies.log" &
PIDS+=($!)
"$PROXY" forward "$DESTINATION_PROXY" "127.0.0.1:$PORT" "$DELAY_MS" --control "$DESTINATION_CONTROL" 2>>"$DATA/proxies.log" &
PIDS+=($!)
wait_port "$ORIGIN_CONTROL"
wait_port "$DESTINATION_CONTROL"

round_trips() { "$PROXY" stats "$1" | sed -E 's/.*round_trips=([0-9]+).*/\1/'; }

# One run of WHO (ventana or cli) of KIND with BOUND; sets SECS, RT_O, RT_D and OUT.
run() { # WHO KIND BOUND [envio-cli options]
    local who=$1 kind=$2 bound=$3 o0 d0 start end status=0
    shift 3
    local origin="localhost/$ORIGIN_PROXY:$DATA/$kind" destination="localhost/$DESTINATION_PROXY:$DATA/$kind"
    o0=$(round_trips "$ORIGIN_CONTROL")
    d0=$(round_trips "$DESTINATION_CONTROL")
    start=$(date +%s.%N)
    if [ "$who" = ventana ]; then
        OUT=$("$WINDOW" "$origin" "$destination" "$kind" "$bound" 2>&1) || status=$?
    else
        OUT=$(ENVIO_ORIGEN_CLAVE=$PASSWORD ENVIO_DESTINO_CLAVE=$PASSWORD "$CLI" --por-fila \
            --origen-servidor "$origin" --origen-usuario SYSDBA --origen-compania 001 \
            --destino-servidor "$destination" --destino-usuario SYSDBA --destino-compania 002 \
            --tipo "$kind" --desde "$bound" "$@" </dev/null 2>&1) || status=$?
    fi
    end=$(date +%s.%N)
    if [ $status -ne 0 ]; then
        echo "$who ($kind) ended with status $status:"
        echo "$OUT" | tail -n 20
        exit 1
    fi
    SECS=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    RT_O=$(($(round_trips "$ORIGIN_CONTROL") - o0))
    RT_D=$(($(round_trips "$DESTINATION_CONTROL") - d0))
}

measure() { # LABEL WHO KIND [envio-cli options]: fixed run, then ROWS rows all differing
    local label=$1 who=$2 kind=$3
    shift 3
    run "$who" "$kind" "$EMPTY_BOUND" "$@"
    local fs=$SECS fo=$RT_O fd=$RT_D
    "$BENCH" reset "localhost/$PORT:$DATA/$kind" "$kind" --desde "$BOUND" >/dev/null
    run "$who" "$kind" "$BOUND" "$@"
    awk -v l="$label" -v k="$kind" -v n="$ROWS" -v s="$SECS" -v fs="$fs" -v o="$RT_O" -v d="$RT_D" -v fo="$fo" -v fd="$fd" \
        -v rt=$((2 * DELAY_MS)) 'BEGIN {
        printf "RESULT %s %s rt=%sms: %d rows in %.2f s (fixed %.2f s): %.1f ms a row, %.3f round trips a row (origin %.3f, destination %.3f)\n",
            k, l, rt, n, s, fs, (s - fs) * 1000 / n, (o - fo + d - fd) / n, (o - fo) / n, (d - fd) / n }'
    "$BENCH" check "localhost/$PORT:$DATA/$kind" "$kind" >/dev/null
}

for kind in $KINDS; do
    echo
    echo "== $kind, $ROWS rows every one differing, round trip $((2 * DELAY_MS)) ms"
    measure window ventana "$kind"
    measure "envio-cli --por-fila (journal)" cli "$kind"
    measure "envio-cli --por-fila --sin-diario" cli "$kind" --sin-diario
    # Nothing differs: every row is read and found equal.
    run cli "$kind" "$BOUND"
    awk -v k="$kind" -v n="$ROWS" -v s="$SECS" -v o="$RT_O" -v d="$RT_D" 'BEGIN {
        printf "RESULT %s envio-cli --por-fila, none differs: %.2f s, %.3f round trips a row (fixed cost included)\n", k, s, (o + d) / n }'
done
