#!/usr/bin/env bash
# Builds the transfer benchmark (Release) and runs it:
#  1. the send action's engine against a plain loop on the client API, on the same rows,
#     embedded (local paths) and over TCP (a private server started here);
#  2. the engine's peak memory on a 2,000-row and a 200,000-row origin, each in a child process;
#  3. envio-cli on the same rows, when it has been built, after each mode's comparison.
# Figures are printed; nothing is asserted on them.
#
# Settings (environment):
#   BENCH_ROWS=20000     rows added to the kind's table of the origin and destination companies
#   BENCH_KIND=RECIBOS   a document kind by caption (RECIBOS has a VARCHAR observation,
#                        FACTURAS a BLOB one)
#   BENCH_ROUNDS=2       each round is two engine runs and two plain loop runs, interleaved
#   BENCH_PORT=3097      port of the private server
#   BENCH_ASYNC=0        1: forced writes off on the compared databases as well
#   BENCH_MEMORY=1       0: skip the memory runs (building 200,000 rows takes a while)
#   BENCH_BUILD_DIR      default build-bench in the project
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD_DIR:-$ROOT/build-bench}
ROWS=${BENCH_ROWS:-20000}
KIND=${BENCH_KIND:-RECIBOS}
ROUNDS=${BENCH_ROUNDS:-2}
PORT=${BENCH_PORT:-3097}
ASYNC=${BENCH_ASYNC:-0}
MEMORY=${BENCH_MEMORY:-1}

echo "building envio-bench (Release) in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=(envio-bench envio-cli)
cmake --build "$BUILD" -j2 --target "${targets[@]}" >/dev/null
BENCH=$BUILD/bench/envio-bench

DATA=$BUILD/bench-data
SERVER_DIR=$DATA/server
stop_server() { "$ROOT/scripts/test-server.sh" stop "$SERVER_DIR" || true; }
# A server left by an interrupted run holds the files: stop it before they are rebuilt.
stop_server
trap stop_server EXIT
rm -rf "$DATA"
mkdir -p "$DATA/lock"
# Embedded access with a lock directory of our own: a stuck embedded process elsewhere on the
# machine (holding /tmp/firebird/fb_init) then cannot stall the runs.
export FIREBIRD_LOCK=$DATA/lock

echo
echo "preparing databases (embedded)"
async_flag=()
[ "$ASYNC" = 1 ] && async_flag=(--async)
"$BENCH" prepare "$DATA/compare" "$ROWS" "$KIND" "${async_flag[@]}"
if [ "$MEMORY" = 1 ]; then
    # Forced writes off: the disk flush is not what these runs measure.
    "$BENCH" prepare "$DATA/memory-small" 2000 "$KIND" --async
    "$BENCH" prepare "$DATA/memory-large" 200000 "$KIND" --async
fi

# envio-cli on the same rows, when the headless runner has been built: timed from outside,
# as a process, on the destination reset exactly as before each compared run.
CLI=$BUILD/envio-cli
run_cli() { # $1: mode name, $2: server entry, $3: password (none for embedded access)
    local entry=$2 rows start end
    if [ ! -x "$CLI" ]; then
        echo "envio-cli $1: not built ($CLI missing), no figure"
        return 0
    fi
    rows=$("$BENCH" reset "$entry" "$KIND")
    start=$(date +%s.%N)
    # Passwords only through the runner's variables, never on its command line.
    if ! ENVIO_ORIGEN_CLAVE=$3 ENVIO_DESTINO_CLAVE=$3 "$CLI" \
        --origen-servidor "$entry" --origen-usuario SYSDBA --origen-compania 001 \
        --destino-servidor "$entry" --destino-usuario SYSDBA --destino-compania 002 \
        --tipo "$KIND" --desde 0 </dev/null >"$DATA/cli-$1.log" 2>&1; then
        echo "envio-cli $1 failed:"
        tail -n 20 "$DATA/cli-$1.log"
        return 0
    fi
    end=$(date +%s.%N)
    "$BENCH" check "$entry" "$KIND"
    awk -v m="$1" -v n="$rows" -v a="$start" -v b="$end" \
        'BEGIN { printf "RESULT envio-cli %s: %d rows in %.2f s = %.0f rows/s (whole process)\n", m, n, b - a, n / (b - a) }'
}

# Embedded first: a file a server holds open cannot be opened embedded.
echo
"$BENCH" compare "$DATA/compare" "$KIND" "$ROUNDS"
run_cli embedded "$DATA/compare" "-"
if [ "$MEMORY" = 1 ]; then
    echo
    "$BENCH" memory "$DATA/memory-small" "$DATA/memory-large" "$KIND"
    # Embedded, the engine's page cache (2048 pages of 8 KB per database by default) lives in
    # the same process and fills on the large origin; with a small one what is left is ours.
    for d in memory-small memory-large; do
        for c in 001 002; do
            gfix -buffers 256 "$DATA/$d/datos/$c/tavlora.fdb" -user SYSDBA
        done
    done
    echo "(again with a page cache of 256 pages per database)"
    "$BENCH" memory "$DATA/memory-small" "$DATA/memory-large" "$KIND"
fi

echo
echo "starting a private server on port $PORT"
eval "$("$ROOT/scripts/test-server.sh" start "$SERVER_DIR" "$PORT" | sed 's/^/export /')"
export ENVIO_BENCH_PASSWORD_FILE=$ENVIO_TEST_PASSWORD_FILE
TCP=$ENVIO_TEST_SERVER

echo
"$BENCH" compare "$TCP:$DATA/compare" "$KIND" "$ROUNDS"
run_cli tcp "$TCP:$DATA/compare" "$(cat "$ENVIO_BENCH_PASSWORD_FILE")"
if [ "$MEMORY" = 1 ]; then
    echo
    "$BENCH" memory "$TCP:$DATA/memory-small" "$TCP:$DATA/memory-large" "$KIND"
fi

