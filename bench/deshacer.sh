#!/usr/bin/env bash
# What an undo costs over a slow link (by hand): `envio-cli deshacer` of a run that overwrote
# UNDO_ROWS rows, the destination reached through a latency proxy (UNDO_DELAY_MS each way).
# The run itself goes straight to the server (it is not what is measured); then each undo
# undoes the one before it (the run, the undo, the undo of the undo...), so every undo puts
# UNDO_ROWS values back. With UNDO_BASE_CLI the rounds alternate between that program and
# UNDO_CLI, back to back on the same data and the same loaded machine. Printed per undo: the
# time, the proxy's round trips (and per 1,000 rows), the rows put back; then the medians.
# Nothing is asserted on them.
#
# Settings (environment):
#   UNDO_ROWS=20000        rows of the kind added to both companies, all different
#   UNDO_KIND=FACTURAS     the kind (FACTURAS: text BLOB observation)
#   UNDO_NOTES=1k          values: envio-bench prepare --notas (corta, 1k, mixta)
#   UNDO_DELAY_MS=20       each way (round trip twice that)
#   UNDO_ROUNDS=2          undos of each program
#   UNDO_PORT=3460         the server; +2 the destination's proxy, +4 its counters
#   UNDO_CLI               the envio-cli measured (default: the one in BENCH_BUILD_DIR)
#   UNDO_BASE_CLI          another envio-cli measured in turn with it (a saved binary)
#   BENCH_BUILD_DIR        default build (the configured build directory of the project)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD_DIR:-$ROOT/build}
ROWS=${UNDO_ROWS:-20000}
KIND=${UNDO_KIND:-FACTURAS}
NOTES=${UNDO_NOTES:-1k}
DELAY_MS=${UNDO_DELAY_MS:-20}
ROUNDS=${UNDO_ROUNDS:-2}
PORT=${UNDO_PORT:-3460}
PROXY_PORT=$((PORT + 2)) CONTROL=$((PORT + 4))

BENCH=$BUILD/bench/envio-bench
PROXY=$BUILD/bench/envio-latency-proxy
CLI=${UNDO_CLI:-$BUILD/envio-cli}
BASE=${UNDO_BASE_CLI:-}
. "$ROOT/bench/lib.sh"
bench_need "$BENCH" "$PROXY" "$CLI" ${BASE:+"$BASE"}

bench_data deshacer
DATA=$BENCH_DATA
JOURNAL=$DATA/diario.sqlite
"$BENCH" prepare "$DATA/$KIND" "$ROWS" "$KIND" --notas "$NOTES" >/dev/null
BOUND=$(($("$BENCH" first-key) - 1))
bench_server "$PORT"
bench_proxy "$PROXY_PORT" "$PORT" "$DELAY_MS" "$CONTROL"

# The number after "KEY": in the JSON object on stdin (the first one).
json_number() { grep -o "\"$1\":[0-9]*" | head -n 1 | cut -d: -f2; }

# cli PROGRAM DESTINATION_PORT ARGS...: one run with the JSON summary in $DATA/cli.json;
# sets SECS and RT (the proxy's round trips during it).
cli() {
    local program=$1 destination=$2 r0 start end status=0
    shift 2
    r0=$(bench_round_trips "$CONTROL")
    start=$(date +%s.%N)
    ENVIO_ORIGEN_CLAVE=$PASSWORD ENVIO_DESTINO_CLAVE=$PASSWORD "$program" "$@" --json --diario "$JOURNAL" \
        --destino-servidor "localhost/$destination:$DATA/$KIND" --destino-usuario SYSDBA --destino-compania 002 \
        </dev/null >"$DATA/cli.json" 2>"$DATA/cli.err" || status=$?
    end=$(date +%s.%N)
    if [ "$status" -ne 0 ]; then
        echo "$program $1 ended with status $status:" >&2
        tail -c 2000 "$DATA/cli.json" "$DATA/cli.err" >&2
        exit 1
    fi
    SECS=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
    RT=$(($(bench_round_trips "$CONTROL") - r0))
}

cli "$CLI" "$PORT" --origen-servidor "localhost/$PORT:$DATA/$KIND" --origen-usuario SYSDBA --origen-compania 001 \
    --tipo "$KIND" --desde "$BOUND"
RUN=$(json_number ejecucion <"$DATA/cli.json")
echo "undo of $ROWS $KIND rows ($NOTES notes), round trip $((2 * DELAY_MS)) ms to the destination; the run took ${SECS}s straight"

declare -A TIMES RTS
programs=("$CLI")
[ -z "$BASE" ] || programs=("$BASE" "$CLI")
for round in $(seq "$ROUNDS"); do
    for program in "${programs[@]}"; do
        cli "$program" "$PROXY_PORT" deshacer "$RUN" --forzar
        restored=$(json_number restauradas <"$DATA/cli.json")
        RUN=$(grep -o '"diario":{[^}]*}' "$DATA/cli.json" | json_number ejecucion)
        TIMES[$program]+="$SECS "
        RTS[$program]+="$RT "
        printf '  round %d %-40s %7.2f s, %6d round trips (%5.1f per 1,000 rows), %d rows put back\n' "$round" \
            "$program" "$SECS" "$RT" "$(awk -v r="$RT" -v n="$ROWS" 'BEGIN { printf "%.1f", r * 1000 / n }')" "$restored"
    done
done
for program in "${programs[@]}"; do
    printf 'RESULT undo %-40s median %7.2f s, %6d round trips\n' "$program" \
        "$(tr ' ' '\n' <<<"${TIMES[$program]}" | grep . | bench_median)" \
        "$(tr ' ' '\n' <<<"${RTS[$program]}" | grep . | bench_median)"
done
