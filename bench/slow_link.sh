#!/usr/bin/env bash
# The slow-link benchmark (by hand): envio-cli between two offices, simulated on loopback.
# A private server (forced writes on) holds origin and destination; envio-cli reaches each
# through its own latency proxy (envio-latency-proxy), DELAY_MS each way. For each kind:
#   - the fixed cost of a run (sign-in, queries; a bound above every key, no rows);
#   - three cases: every row differs, 1 row in DIFFER_EVERY differs, none differs (re-run);
#     the block engine (envio-cli's default) timed on all the rows, the per-row engine
#     (envio-cli --por-fila) timed on the last PERROW_ROWS rows and extrapolated, the ratio;
#   - the same on loopback without proxies;
#   - with a journal in envio-cli (--sin-diario), the block engine with and without it;
#   - with a preview in envio-cli (--muestra), a dry run with and without it (every row
#     differing: the most rows to show and report);
#   - part "claves" (not in the defaults): a run narrowed by --claves to a few keys (every
#     row differing), and to one key the origin lacks: what leaves the origin then;
#   - part "carga" (not in the defaults): what a destination call costs by the way its bytes
#     travel, one BLOB parameter against the 2 x 32,000-byte VARCHAR calls, at a few sizes.
# Round trips come from the proxies' counters (a client turn is one round trip). Before the
# block engine exists envio-cli is the per-row engine: only that one is measured.
# Figures are printed; nothing is asserted on them.
#
# Settings (environment):
#   SLOW_ROWS=20000            rows of each kind added to origin and destination
#   SLOW_KINDS="RECIBOS FACTURAS"   kinds (RECIBOS: VARCHAR observation, FACTURAS: BLOB)
#   SLOW_DELAY_MS=20           each way (round trip twice that)
#   SLOW_PERROW_ROWS=200       rows the per-row engine is timed on through the proxies
#   SLOW_LOOPBACK_PERROW_ROWS=2000   the same on loopback
#   SLOW_DIFFER_EVERY=100      the "1 %" case: keys that are multiples of this differ
#   SLOW_JOURNAL_ROUNDS=1      journal on / off pairs (when envio-cli has a journal)
#   SLOW_LOOPBACK=1            0: skip the loopback part
#   SLOW_PARTS="cases journal preview"   which parts run (the loopback part goes with cases)
#   SLOW_CASES="all one-percent none"    which cases the cases part runs
#   SLOW_PREVIEW_ROUNDS=1      preview on / off pairs (when envio-cli has a preview)
#   SLOW_NOTES=corta           the added rows' values (envio-bench prepare --notas): corta
#                              (~35 bytes), 1k (notes of ~1 KB, one in 1,000 of 40 KB), mixta
#                              (half of 1,001-1,500 bytes)
#   SLOW_RATE=                 kbit/s each way through the proxies (envio-latency-proxy --rate);
#                              empty: no limit
#   SLOW_PORT=3310             the server; 3311/3312 origin/destination proxies, 3313/3314
#                              their counters, 3315 echo server, 3316 its proxy
#   BENCH_BUILD_DIR            default build-bench in the project
#   BENCH_BUILD_TYPE=Release   the build type it is configured with (another one keeps an
#                              existing build directory's objects)
#   SLOW_CLI                   an envio-cli to measure instead of the one built (a saved
#                              binary, to hold two versions side by side on one loaded box)
#   SLOW_CLI_ARGS              options added to every envio-cli run (e.g. --compresion no)
#   SLOW_BUILD=1               0: build nothing, take the programs already in BENCH_BUILD_DIR
#                              (a copy of them kept aside while the sources change)
# The run takes about 10 minutes with these defaults on a 2-core box; most of it is the per-row
# engine at ~0.17 s (VARCHAR) / ~0.33 s (BLOB) a row. Lower SLOW_ROWS / SLOW_PERROW_ROWS for less.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BENCH_BUILD_DIR:-$ROOT/build-bench}
ROWS=${SLOW_ROWS:-20000}
KINDS=${SLOW_KINDS:-RECIBOS FACTURAS}
DELAY_MS=${SLOW_DELAY_MS:-20}
PERROW_ROWS=${SLOW_PERROW_ROWS:-200}
LOOPBACK_PERROW_ROWS=${SLOW_LOOPBACK_PERROW_ROWS:-2000}
DIFFER_EVERY=${SLOW_DIFFER_EVERY:-100}
JOURNAL_ROUNDS=${SLOW_JOURNAL_ROUNDS:-1}
LOOPBACK=${SLOW_LOOPBACK:-1}
PARTS=${SLOW_PARTS:-cases journal preview}
CASES=${SLOW_CASES:-all one-percent none}
PREVIEW_ROUNDS=${SLOW_PREVIEW_ROUNDS:-1}
NOTES=${SLOW_NOTES:-corta}
RATE=${SLOW_RATE:-}
PORT=${SLOW_PORT:-3310}
ORIGIN_PROXY=$((PORT + 1)) DESTINATION_PROXY=$((PORT + 2))
ORIGIN_CONTROL=$((PORT + 3)) DESTINATION_CONTROL=$((PORT + 4))
ECHO_PORT=$((PORT + 5)) ECHO_PROXY=$((PORT + 6))

[ "$PERROW_ROWS" -le "$ROWS" ] || PERROW_ROWS=$ROWS
[ "$LOOPBACK_PERROW_ROWS" -le "$ROWS" ] || LOOPBACK_PERROW_ROWS=$ROWS

BUILD_TYPE=${BENCH_BUILD_TYPE:-Release}
[ "${SLOW_BUILD:-1}" = 0 ] || echo "building envio-bench, envio-cli, envio-latency-proxy ($BUILD_TYPE) in $BUILD"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if [ "${SLOW_BUILD:-1}" != 0 ]; then
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE="$BUILD_TYPE" "${launcher[@]}" >/dev/null
    cmake --build "$BUILD" -j2 --target envio-bench envio-cli envio-latency-proxy >/dev/null
fi
BENCH=$BUILD/bench/envio-bench
PROXY=$BUILD/bench/envio-latency-proxy
CLI=${SLOW_CLI:-$BUILD/envio-cli}

HAS_BLOCK=0 HAS_JOURNAL=0 HAS_PREVIEW=0
# Read whole first: grep -q stops reading at its match, and under pipefail the help cut
# short by SIGPIPE would count as missing.
HELP=$("$CLI" --help 2>&1 || true)
grep -q -- '--muestra' <<<"$HELP" && HAS_PREVIEW=1
grep -q -- '--por-fila' <<<"$HELP" && HAS_BLOCK=1
grep -q -- '--sin-diario' <<<"$HELP" && HAS_JOURNAL=1

DATA=$BUILD/slow-link-data
SERVER_DIR=$DATA/server
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    "$ROOT/scripts/test-server.sh" stop "$SERVER_DIR" || true
}
cleanup
trap cleanup EXIT
rm -rf "$DATA"
mkdir -p "$DATA/lock" "$DATA/state"
export FIREBIRD_LOCK=$DATA/lock
# A journal, when envio-cli keeps one, goes here and not into the home directory.
export XDG_STATE_HOME=$DATA/state

echo
echo "preparing $ROWS rows ($NOTES notes) of each of: $KINDS (embedded, forced writes back on afterwards)"
for kind in $KINDS; do
    "$BENCH" prepare "$DATA/$kind" "$ROWS" "$kind" --notas "$NOTES"
done
FIRST_KEY=$("$BENCH" first-key)
ALL_BOUND=$((FIRST_KEY - 1))                          # every added row, nothing else
PERROW_BOUND=$((FIRST_KEY + ROWS - PERROW_ROWS - 1))  # the last PERROW_ROWS rows
LOOPBACK_PERROW_BOUND=$((FIRST_KEY + ROWS - LOOPBACK_PERROW_ROWS - 1))
EMPTY_BOUND=$((FIRST_KEY + ROWS + 1000))              # above every key: the fixed cost

echo
echo "starting a private server on port $PORT, proxies on $ORIGIN_PROXY (origin) and $DESTINATION_PROXY (destination)"
eval "$("$ROOT/scripts/test-server.sh" start "$SERVER_DIR" "$PORT" | sed 's/^/export /')"
export ENVIO_BENCH_PASSWORD_FILE=$ENVIO_TEST_PASSWORD_FILE
PASSWORD=$(cat "$ENVIO_BENCH_PASSWORD_FILE")

start_bg() { # the command's pid goes to PIDS
    "$@" 2>>"$DATA/proxies.log" &
    PIDS+=($!)
}
wait_port() {
    for _ in $(seq 50); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.1
    done
    echo "nothing listens on port $1" >&2
    exit 1
}
rate=()
[ -n "$RATE" ] && rate=(--rate "$RATE")
start_bg "$PROXY" forward "$ORIGIN_PROXY" "127.0.0.1:$PORT" "$DELAY_MS" --control "$ORIGIN_CONTROL" "${rate[@]}"
start_bg "$PROXY" forward "$DESTINATION_PROXY" "127.0.0.1:$PORT" "$DELAY_MS" --control "$DESTINATION_CONTROL" "${rate[@]}"
start_bg "$PROXY" echo "$ECHO_PORT"
start_bg "$PROXY" forward "$ECHO_PROXY" "127.0.0.1:$ECHO_PORT" "$DELAY_MS"
for p in "$ORIGIN_CONTROL" "$DESTINATION_CONTROL" "$ECHO_PORT" "$ECHO_PROXY"; do wait_port "$p"; done

echo
echo "== what the proxy adds (expected: a round trip of $((2 * DELAY_MS)) ms; the first message also pays the emulated TCP handshake)"
direct=$("$PROXY" ping "$ECHO_PORT" 20 64 1000000)
proxied=$("$PROXY" ping "$ECHO_PROXY" 20 64 1000000)
echo "  direct:      $direct"
echo "  proxied:     $proxied"
median() { sed -E 's/.*median ([0-9.]+) ms.*/\1/'; }
awk -v a="$(median <<<"$direct")" -v b="$(median <<<"$proxied")" -v d="$DELAY_MS" \
    'BEGIN { printf "RESULT proxy: median round trip %.2f ms through it, %.2f ms direct: adds %.2f ms (%.2f ms over 2 x %s ms)\n", b, a, b - a, b - a - 2 * d, d }'

round_trips() { "$PROXY" stats "$1" | sed -E 's/.*round_trips=([0-9]+).*/\1/'; }
counter() { "$PROXY" stats "$1" | sed -E "s/.* $2=([0-9]+).*/\\1/"; } # PORT NAME

# One envio-cli run, timed as a whole process. Sets SECS, READ, RT_O, RT_D (round trips
# through the origin / destination proxy; 0 on loopback), UP and DOWN (bytes from the client
# to the servers and back, both proxies) and SUMMARY (the summary's counts).
#   cli LABEL VIA KIND BOUND [envio-cli options...]    VIA: proxy or loopback
cli() {
    local label=$1 via=$2 kind=$3 bound=$4 o0 d0 u0 w0 start end log
    shift 4
    local origin="localhost/$PORT:$DATA/$kind" destination="localhost/$PORT:$DATA/$kind"
    if [ "$via" = proxy ]; then
        origin="localhost/$ORIGIN_PROXY:$DATA/$kind"
        destination="localhost/$DESTINATION_PROXY:$DATA/$kind"
        o0=$(round_trips "$ORIGIN_CONTROL")
        d0=$(round_trips "$DESTINATION_CONTROL")
        u0=$(($(counter "$ORIGIN_CONTROL" bytes_up) + $(counter "$DESTINATION_CONTROL" bytes_up)))
        w0=$(($(counter "$ORIGIN_CONTROL" bytes_down) + $(counter "$DESTINATION_CONTROL" bytes_down)))
    fi
    log=$DATA/cli-$kind-$via-$label.log
    start=$(date +%s.%N)
    # Passwords only through the runner's variables, never on its command line.
    local status=0
    ENVIO_ORIGEN_CLAVE=$PASSWORD ENVIO_DESTINO_CLAVE=$PASSWORD "$CLI" \
        --origen-servidor "$origin" --origen-usuario SYSDBA --origen-compania 001 \
        --destino-servidor "$destination" --destino-usuario SYSDBA --destino-compania 002 \
        --tipo "$kind" --desde "$bound" ${SLOW_CLI_ARGS:-} "$@" </dev/null >"$log" 2>&1 || status=$?
    end=$(date +%s.%N)
    # A dry run that finds rows to change says so with status 1, like diff; so does a run
    # narrowed by --claves to keys the origin lacks.
    if [ $status -ne 0 ] && ! { [ $status -eq 1 ] && [[ " $* " == *" --dry-run "* || " $* " == *" --claves "* ]]; }; then
        echo "envio-cli $label ($kind, $via) ended with status $status:"
        tail -n 20 "$log"
        exit 1
    fi
    SECS=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    RT_O=0 RT_D=0 UP=0 DOWN=0
    if [ "$via" = proxy ]; then
        RT_O=$(($(round_trips "$ORIGIN_CONTROL") - o0))
        RT_D=$(($(round_trips "$DESTINATION_CONTROL") - d0))
        UP=$(($(counter "$ORIGIN_CONTROL" bytes_up) + $(counter "$DESTINATION_CONTROL" bytes_up) - u0))
        DOWN=$(($(counter "$ORIGIN_CONTROL" bytes_down) + $(counter "$DESTINATION_CONTROL" bytes_down) - w0))
    fi
    # "  Filas leídas en el origen:     20000" and the like, whatever counts the runner has.
    SUMMARY=$(grep -E '^  [^ ].*: +[0-9]+$' "$log" | sed -E 's/^  ([^:]*): *([0-9]+)$/\1 \2/' | paste -sd ';' | sed 's/;/; /g')
    READ=$(grep -E '^  Filas leídas' "$log" | grep -oE '[0-9]+$' || echo 0)
}

reset_destination() { # KIND [--every N]
    local kind=$1
    shift
    "$BENCH" reset "localhost/$PORT:$DATA/$kind" "$kind" --desde "$ALL_BOUND" "$@" >/dev/null
}

# Per-row figures of the last run, beyond a fixed run's: PR_MS (ms a row) and PR_RT (round
# trips a row), from rows N and the fixed run's FIX_SECS / FIX_RT.
per_row() { # N
    PR_MS=$(awk -v t="$SECS" -v f="$FIX_SECS" -v n="$1" 'BEGIN { printf "%.2f", (t - f) * 1000 / n }')
    PR_RT=$(awk -v r=$((RT_O + RT_D)) -v f="$FIX_RT" -v n="$1" 'BEGIN { printf "%.3f", (r - f) / n }')
}

line() { # the figures of the last run
    local rt="" per=""
    [ "$1" = proxy ] && rt=", round trips $((RT_O + RT_D)) (origin $RT_O, destination $RT_D), $UP bytes up, $DOWN down"
    if [ "$1" = proxy ] && [ "${READ:-0}" -gt 0 ]; then
        per=$(awk -v r=$((RT_O + RT_D)) -v u="$UP" -v d="$DOWN" -v n="$READ" 'BEGIN {
            printf "\n      per 1,000 rows: %.1f round trips, %.1f KB up, %.1f KB down", r * 1000 / n, u / n, d / n }')
    fi
    printf '    %-36s %8.2f s%s%s\n      %s\n' "$2" "$SECS" "$rt" "$per" "$SUMMARY"
}

# The three cases for one kind over one path. Per-row engine on the last N rows.
cases() { # VIA KIND N BOUND_N
    local via=$1 kind=$2 n=$3 bound_n=$4 rtc=$(( 2 * DELAY_MS ))
    [ "$via" = loopback ] && rtc=0
    echo
    echo "== $kind, $ROWS rows, $([ "$via" = proxy ] && echo "round trip $rtc ms through the proxies" || echo "loopback, no proxy")"

    local per_row_flag=()
    [ $HAS_BLOCK = 1 ] && per_row_flag=(--por-fila)
    cli fixed-per-row "$via" "$kind" "$EMPTY_BOUND" "${per_row_flag[@]}"
    line "$via" "per-row engine, no rows (fixed cost)"
    local prf_secs=$SECS prf_rt=$((RT_O + RT_D)) bf_secs="" bf_rt=""
    if [ $HAS_BLOCK = 1 ]; then
        cli fixed-block "$via" "$kind" "$EMPTY_BOUND"
        line "$via" "block engine, no rows (fixed cost)"
        bf_secs=$SECS bf_rt=$((RT_O + RT_D))
    fi

    local case every
    for case in $CASES; do
        case $case in
        all) every=1 ;;
        one-percent) every=$DIFFER_EVERY ;;
        none) every=0 ;;
        esac
        echo "  -- case $case differ$([ $case = one-percent ] && echo " (1 in $DIFFER_EVERY)")"
        [ $every -gt 0 ] && reset_destination "$kind" --every "$every"
        cli "per-row-$case" "$via" "$kind" "$bound_n" "${per_row_flag[@]}"
        FIX_SECS=$prf_secs FIX_RT=$prf_rt
        per_row "$n"
        line "$via" "per-row engine, last $n rows"
        local pr_full
        pr_full=$(awk -v f="$prf_secs" -v m="$PR_MS" -v r="$ROWS" 'BEGIN { printf "%.1f", f + m * r / 1000 }')
        echo "      per row: $PR_MS ms, $PR_RT round trips; $ROWS rows extrapolated: $pr_full s"
        if [ $HAS_BLOCK = 0 ]; then
            echo "RESULT $kind rt=${rtc}ms $case: per-row $PR_MS ms/row ($PR_RT round trips/row), $ROWS rows ~ $pr_full s; block engine not built yet"
            continue
        fi
        # The per-row run above wrote its rows: the case is set again for the whole run.
        [ $every -gt 0 ] && reset_destination "$kind" --every "$every"
        cli "block-$case" "$via" "$kind" "$ALL_BOUND"
        line "$via" "block engine, all $ROWS rows"
        "$BENCH" check "localhost/$PORT:$DATA/$kind" "$kind"
        local goal=""
        if [ "$via" = proxy ] && [ "$rtc" = 40 ] && [ "$ROWS" = 20000 ] && { [ -z "$RATE" ] || [ $case = none ]; }; then
            local limit=5
            [ $case = all ] && limit=30
            if [ "$NOTES" != corta ] && [ -z "$RATE" ]; then
                [ $case = all ] && limit=10
                [ $case = one-percent ] && limit=6
            fi
            [ -n "$RATE" ] && limit=10 # with a rate limit the goal is the re-run's
            goal=$(awk -v s="$SECS" -v l=$limit 'BEGIN { printf "; goal <= %d s: %s", l, s <= l ? "met" : "NOT met" }')
        elif [ "$via" = loopback ]; then
            goal=$(awk -v s="$SECS" -v p="$pr_full" 'BEGIN { printf "; not slower than per-row: %s", s <= p ? "met" : "NOT met" }')
        fi
        awk -v k="$kind" -v notes="$NOTES${RATE:+ rate=${RATE}kbit}" -v rt="$rtc" -v c="$case" -v s="$SECS" -v rows="$ROWS" -v r=$((RT_O + RT_D)) -v bf="$bf_rt" \
            -v pm="$PR_MS" -v prt="$PR_RT" -v pf="$pr_full" -v g="$goal" 'BEGIN {
                printf "RESULT %s notes=%s rt=%sms %s: block %.2f s (%d round trips, %.4f a row beyond the fixed %d), per-row %s ms/row (%s round trips/row) ~ %s s, ratio %.1fx%s\n",
                    k, notes, rt, c, s, r, (r - bf) / rows, bf, pm, prt, pf, pf / s, g }'
    done
}

journal() { # KIND: block engine through the proxies, journal on and off, every row differing
    local kind=$1 on=0 off=0 i
    echo
    echo "== journal overhead, $kind, $ROWS rows all differing, round trip $((2 * DELAY_MS)) ms"
    for i in $(seq "$JOURNAL_ROUNDS"); do
        reset_destination "$kind"
        cli "journal-on-$i" proxy "$kind" "$ALL_BOUND"
        line proxy "block engine, journal"
        on=$(awk -v a="$on" -v b="$SECS" 'BEGIN { print a + b }')
        local rt_on=$((RT_O + RT_D))
        reset_destination "$kind"
        cli "journal-off-$i" proxy "$kind" "$ALL_BOUND" --sin-diario
        line proxy "block engine, --sin-diario"
        off=$(awk -v a="$off" -v b="$SECS" 'BEGIN { print a + b }')
        echo "      round trips: $rt_on with the journal, $((RT_O + RT_D)) without"
    done
    awk -v k="$kind" -v a="$on" -v b="$off" -v n="$JOURNAL_ROUNDS" 'BEGIN {
        printf "RESULT %s journal: %.2f s with, %.2f s without (mean of %d), overhead %+.1f %% (goal within 10 %%: %s)\n",
            k, a / n, b / n, n, (a - b) * 100 / b, (a - b) <= 0.1 * b ? "met" : "NOT met" }'
}

preview() { # KIND: a dry run through the proxies, every row differing, with and without the preview
    local kind=$1 on=0 off=0 i
    echo
    echo "== preview overhead, $kind, $ROWS rows all differing, dry run, round trip $((2 * DELAY_MS)) ms"
    reset_destination "$kind"
    for i in $(seq "$PREVIEW_ROUNDS"); do
        cli "preview-off-$i" proxy "$kind" "$ALL_BOUND" --dry-run --muestra 0
        line proxy "dry run, no preview (--muestra 0)"
        off=$(awk -v a="$off" -v b="$SECS" 'BEGIN { print a + b }')
        local rt_off=$((RT_O + RT_D))
        cli "preview-on-$i" proxy "$kind" "$ALL_BOUND" --dry-run --report "$DATA/preview-$kind.csv"
        line proxy "dry run, preview of every row (--report)"
        on=$(awk -v a="$on" -v b="$SECS" 'BEGIN { print a + b }')
        echo "      round trips: $rt_off without the preview, $((RT_O + RT_D)) with; report lines: $(($(wc -l <"$DATA/preview-$kind.csv") - 1))"
    done
    awk -v k="$kind" -v a="$on" -v b="$off" -v n="$PREVIEW_ROUNDS" 'BEGIN {
        printf "RESULT %s preview: dry run %.2f s with, %.2f s without (mean of %d), overhead %+.1f %% (goal within 10 %%: %s)\n",
            k, a / n, b / n, n, (a - b) * 100 / b, (a - b) <= 0.1 * b ? "met" : "NOT met" }'
}

part() { [[ " $PARTS " == *" $1 "* ]]; }

claves() { # KIND
    local kind=$1 file=$DATA/claves.txt
    echo
    echo "== --claves, $kind, round trip $((2 * DELAY_MS)) ms, every row differing"
    reset_destination "$kind"
    printf '%s\n' $((FIRST_KEY + 10)) $((FIRST_KEY + ROWS / 2)) $((FIRST_KEY + ROWS - 1)) >"$file"
    cli claves-3 proxy "$kind" "$ALL_BOUND" --claves "$file"
    line proxy "block engine, --claves with 3 keys"
    echo "RESULT $kind --claves 3 keys: $SECS s, $((RT_O + RT_D)) round trips (origin $RT_O), $DOWN bytes down"
    printf '%s\n' $((FIRST_KEY + ROWS + 500)) >"$file"
    cli claves-absent proxy "$kind" "$ALL_BOUND" --claves "$file"
    line proxy "block engine, --claves with 1 absent key"
    echo "RESULT $kind --claves 1 absent key: $SECS s, $((RT_O + RT_D)) round trips (origin $RT_O), $DOWN bytes down"
}

carga() { # KIND (its data directory holds the destination company)
    local kind=$1 entry="localhost/$DESTINATION_PROXY:$DATA/$1" mode bytes d0 u0 out rt0 rt up
    echo
    echo "== bytes to the destination by call kind, round trip $((2 * DELAY_MS)) ms (round trips beyond a run that sends 0 bytes)"
    for mode in varchar blob; do
        for bytes in 0 64000 1000000 4000000; do
            d0=$(round_trips "$DESTINATION_CONTROL")
            u0=$(counter "$DESTINATION_CONTROL" bytes_up)
            out=$("$BENCH" carga "$entry" "$mode" "$bytes")
            rt=$(($(round_trips "$DESTINATION_CONTROL") - d0))
            up=$(($(counter "$DESTINATION_CONTROL" bytes_up) - u0))
            [ "$bytes" = 0 ] && rt0=$rt
            printf '    %-44s round trips %d (%d beyond sign-in), %d bytes up\n' "$out" "$rt" $((rt - rt0)) "$up"
        done
    done
}

if [ $HAS_BLOCK = 0 ]; then
    echo
    echo "envio-cli has no --por-fila yet: it is the per-row engine, measured alone"
fi
for kind in $KINDS; do
    part cases && cases proxy "$kind" "$PERROW_ROWS" "$PERROW_BOUND"
    if part journal && [ $HAS_BLOCK = 1 ] && [ $HAS_JOURNAL = 1 ]; then
        journal "$kind"
    fi
    if part preview && [ $HAS_BLOCK = 1 ] && [ $HAS_PREVIEW = 1 ]; then
        preview "$kind"
    fi
    part claves && claves "$kind"
    part carga && carga "$kind"
done
if [ "$LOOPBACK" = 1 ] && part cases; then
    for kind in $KINDS; do
        cases loopback "$kind" "$LOOPBACK_PERROW_ROWS" "$LOOPBACK_PERROW_BOUND"
    done
fi
[ $HAS_JOURNAL = 1 ] || { echo; echo "envio-cli has no --sin-diario yet: no journal figure"; }
