#!/usr/bin/env bash
# What a run costs before its first row (by hand): envio-cli on a bound above every key, so
# that it signs in, attaches both companies, reads what it needs and finds no row. Origin and
# destination are each reached through their own envio-latency-proxy (FIXED_DELAY_MS each
# way); the proxies' counters give the round trips per side (a client turn is one round trip).
# Each case runs FIXED_ROUNDS times through the proxies and as many times straight to the server;
# the figures of every round are printed, then the medians. Round trips are counted two ways:
# all the turns the proxies saw, and the ones in series, which is what the wait costs: the
# median time through the proxies less the median time straight, over one round trip (turns
# that overlap, on the two links or on two connections to one server, count once there).
# Nothing is asserted on them.
#
# Settings (environment):
#   FIXED_DELAY_MS=20      each way (round trip twice that)
#   FIXED_ROUNDS=3         runs of each case
#   FIXED_KINDS="RECIBOS FACTURAS"
#   FIXED_PORT=3460        the server; +1/+2 origin/destination proxies, +3/+4 their counters
#   FIXED_CLI              an envio-cli to measure instead of the one in BENCH_BUILD_DIR
#   FIXED_BASE_CLI         another envio-cli (a saved binary) measured in turn with it, each case
#                          back to back on the same loaded machine
#   BENCH_BUILD_DIR        default build (the configured build directory of the project)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD_DIR:-$ROOT/build}
DELAY_MS=${FIXED_DELAY_MS:-20}
ROUNDS=${FIXED_ROUNDS:-3}
KINDS=${FIXED_KINDS:-RECIBOS FACTURAS}
PORT=${FIXED_PORT:-3460}
ORIGIN_PROXY=$((PORT + 1)) DESTINATION_PROXY=$((PORT + 2))
ORIGIN_CONTROL=$((PORT + 3)) DESTINATION_CONTROL=$((PORT + 4))

BENCH=$BUILD/bench/envio-bench
PROXY=$BUILD/bench/envio-latency-proxy
CLI=${FIXED_CLI:-$BUILD/envio-cli}
BASE=${FIXED_BASE_CLI:-}
. "$ROOT/bench/lib.sh"
bench_need "$BENCH" "$PROXY" "$CLI" ${BASE:+"$BASE"}
PROGRAMS=("$CLI")
[ -z "$BASE" ] || PROGRAMS=("$BASE" "$CLI")

bench_data costo-fijo
DATA=$BENCH_DATA
for kind in $KINDS; do
    "$BENCH" prepare "$DATA/$kind" 10 "$kind" >/dev/null
done
BOUND=$(($("$BENCH" first-key) + 1000))
# --claves: two keys of rows the bound leaves out (the origin lacks them: status 1).
printf '%s\n' 1 2 >"$DATA/claves.txt"
bench_server "$PORT"
bench_proxy "$ORIGIN_PROXY" "$PORT" "$DELAY_MS" "$ORIGIN_CONTROL"
bench_proxy "$DESTINATION_PROXY" "$PORT" "$DELAY_MS" "$DESTINATION_CONTROL"
round_trips() { bench_round_trips "$1"; }
median() { bench_median; }

# one VIA KIND [envio-cli options...]: one run, straight or through the proxies; sets SECS, O, D
one() {
    local via=$1 kind=$2 o0=0 d0=0 start end status=0 origin=$PORT destination=$PORT
    shift 2
    if [ "$via" = proxy ]; then
        origin=$ORIGIN_PROXY destination=$DESTINATION_PROXY
        o0=$(round_trips "$ORIGIN_CONTROL")
        d0=$(round_trips "$DESTINATION_CONTROL")
    fi
    start=$(date +%s.%N)
    ENVIO_ORIGEN_CLAVE=$PASSWORD ENVIO_DESTINO_CLAVE=$PASSWORD "$PROGRAM" \
        --origen-servidor "localhost/$origin:$DATA/$kind" --origen-usuario SYSDBA --origen-compania 001 \
        --destino-servidor "localhost/$destination:$DATA/$kind" --destino-usuario SYSDBA \
        --destino-compania 002 --tipo "$kind" --desde "$BOUND" "$@" </dev/null >"$DATA/cli.log" 2>&1 || status=$?
    end=$(date +%s.%N)
    if [ "$status" -ne 0 ] && ! { [ "$status" -eq 1 ] && [[ " $* " == *" --claves "* ]]; }; then
        echo "$PROGRAM ($kind, $via) ended with status $status:" >&2
        tail -n 20 "$DATA/cli.log" >&2
        exit 1
    fi
    SECS=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    O=0 D=0
    if [ "$via" = proxy ]; then
        O=$(($(round_trips "$ORIGIN_CONTROL") - o0))
        D=$(($(round_trips "$DESTINATION_CONTROL") - d0))
    fi
}

# run LABEL KIND [envio-cli options...]: the case with each program in turn
run() {
    for PROGRAM in "${PROGRAMS[@]}"; do
        run_one "$@"
    done
}
run_one() {
    local label=$1 kind=$2
    shift 2
    if [ "$PROGRAM" = "$BASE" ]; then label="$label (base)"; fi
    local secs=() straight=() rts=() line=""
    for _ in $(seq "$ROUNDS"); do
        one proxy "$kind" "$@"
        secs+=("$SECS")
        rts+=($((O + D)))
        line+=" ${SECS}s/$((O + D))RT(o$O,d$D)"
        one straight "$kind" "$@"
        straight+=("$SECS")
    done
    local t s
    t=$(printf '%s\n' "${secs[@]}" | median)
    s=$(printf '%s\n' "${straight[@]}" | median)
    printf '  %-9s %-35s median %5.2f s (straight %4.2f s), %3d round trips, %4.1f in series;%s\n' "$kind" "$label" \
        "$t" "$s" "$(printf '%s\n' "${rts[@]}" | median)" \
        "$(awk -v t="$t" -v s="$s" -v d="$DELAY_MS" 'BEGIN { printf "%.1f", (t - s) * 1000 / (2 * d) }')" "$line"
}

echo "fixed cost of a run, round trip $((2 * DELAY_MS)) ms through each side's proxy, $ROUNDS rounds"
for kind in $KINDS; do
    run "block engine" "$kind"
    run "block engine, --sin-diario" "$kind" --sin-diario
    run "per-row engine" "$kind" --por-fila
    run "dry run" "$kind" --dry-run
    run "--claves, 2 keys" "$kind" --claves "$DATA/claves.txt"
done
