#!/usr/bin/env bash
# The plan benchmark (by hand): a night's company pairs between two offices simulated on this
# machine, each pair alone against one plan of them all. A private server holds PLAN_PAIRS
# fixture servers (one directory each, companies 001 and 002, PLAN_ROWS more RECIBOS rows that
# all differ); envio-cli reaches every origin through one latency proxy and every destination
# through another, DELAY_MS each way. Measured:
#   - each pair alone, one `envio-cli` run after another (the folder of scripts a plan
#     replaces): the sum of their wall times;
#   - one `envio-cli plan` of the same pairs with --trabajos 1 and with --trabajos 3, against
#     that sum (the goal: with 3 at most half of it);
#   - the plan process's peak resident memory (/usr/bin/time -v) with PLAN_PAIRS and with
#     PLAN_PAIRS_LARGE pairs: the runs' results are all it keeps, so it should stay flat.
# Every destination is reset before each measured run and checked after it. Figures are
# printed; nothing is asserted on them.
#
# Settings (environment):
#   PLAN_PAIRS=6             pairs of the timed comparison
#   PLAN_PAIRS_LARGE=12      pairs of the second memory figure (0: skip it)
#   PLAN_ROWS=2000           RECIBOS rows added to each pair's origin and destination
#   PLAN_DELAY_MS=20         each way (round trip twice that)
#   PLAN_ROUNDS=1            rounds of the whole comparison (figures are their means)
#   PLAN_PORT=3460           the server; +1/+2 origin/destination proxies, +3/+4 their counters
#   PLAN_BUILD_DIR           a configured build directory (default: build in the project)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${PLAN_BUILD_DIR:-$ROOT/build}
PAIRS=${PLAN_PAIRS:-6}
PAIRS_LARGE=${PLAN_PAIRS_LARGE:-12}
ROWS=${PLAN_ROWS:-2000}
DELAY_MS=${PLAN_DELAY_MS:-20}
ROUNDS=${PLAN_ROUNDS:-1}
PORT=${PLAN_PORT:-3460}
OP=$((PORT + 1)) DP=$((PORT + 2)) OC=$((PORT + 3)) DC=$((PORT + 4))
KIND=RECIBOS
DIRS=$PAIRS
[ "$PAIRS_LARGE" -gt "$DIRS" ] && DIRS=$PAIRS_LARGE

echo "building envio-bench, envio-cli, envio-latency-proxy in $BUILD"
cmake --build "$BUILD" -j2 --target envio-bench envio-cli envio-latency-proxy >/dev/null
BENCH=$BUILD/bench/envio-bench
PROXY=$BUILD/bench/envio-latency-proxy
CLI=$BUILD/envio-cli

. "$ROOT/bench/lib.sh"
bench_need "$BENCH" "$PROXY" "$CLI"
# The runs' journal goes to the data directory's state, not into the home directory.
bench_data plan-bench
DATA=$BENCH_DATA

echo
echo "preparing $DIRS pairs of companies, $ROWS $KIND rows each (embedded)"
t0=$(date +%s.%N)
for i in $(seq "$DIRS"); do
    "$BENCH" prepare "$DATA/par$i" "$ROWS" "$KIND" >/dev/null
done
echo "  done in $(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s"
BOUND=$(($("$BENCH" first-key) - 1)) # every added row, nothing else

bench_server "$PORT"
export ENVIO_BENCH_PASSWORD_FILE=$ENVIO_TEST_PASSWORD_FILE
bench_proxy "$OP" "$PORT" "$DELAY_MS" "$OC"
bench_proxy "$DP" "$PORT" "$DELAY_MS" "$DC"
round_trips() { bench_round_trips "$1"; }
all_round_trips() { echo $(($(round_trips "$OC") + $(round_trips "$DC"))); }

# The plan of the first N pairs: pair i from company 001 to 002 of directory i, the origin
# through one proxy and the destination through the other.
write_plan() { # N FILE
    local n=$1 file=$2 i
    {
        for i in $(seq "$n"); do
            cat <<EOF
[servidores.o$i]
servidor = "localhost/$OP:$DATA/par$i"
usuario = "SYSDBA"
clave-archivo = "$ENVIO_TEST_PASSWORD_FILE"
[servidores.d$i]
servidor = "localhost/$DP:$DATA/par$i"
usuario = "SYSDBA"
clave-archivo = "$ENVIO_TEST_PASSWORD_FILE"
EOF
        done
        for i in $(seq "$n"); do
            cat <<EOF
[[pares]]
nombre = "par $i"
origen = "o$i"
origen-compania = "001"
destino = "d$i"
destino-compania = "002"
tipos = ["$KIND"]
desde = $BOUND
EOF
        done
    } >"$file"
}

reset_all() { # N
    local i
    for i in $(seq "$1"); do
        "$BENCH" reset "localhost/$PORT:$DATA/par$i" "$KIND" --desde "$BOUND" >/dev/null
    done
}
check_all() { # N
    local i
    for i in $(seq "$1"); do
        "$BENCH" check "localhost/$PORT:$DATA/par$i" "$KIND" >/dev/null
    done
}
seconds_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }'; }

# Each pair alone, one after another. Sets ALONE (the sum) and prints each.
alone() { # N
    local n=$1 i s t rt0 status
    ALONE=0
    rt0=$(all_round_trips)
    for i in $(seq "$n"); do
        t=$(date +%s.%N)
        status=0
        "$CLI" --origen-servidor "localhost/$OP:$DATA/par$i" --origen-usuario SYSDBA --origen-compania 001 \
            --origen-clave-archivo "$ENVIO_TEST_PASSWORD_FILE" \
            --destino-servidor "localhost/$DP:$DATA/par$i" --destino-usuario SYSDBA --destino-compania 002 \
            --destino-clave-archivo "$ENVIO_TEST_PASSWORD_FILE" \
            --tipo "$KIND" --desde "$BOUND" </dev/null >"$DATA/alone-$i.log" 2>&1 || status=$?
        s=$(seconds_since "$t")
        if [ $status -ne 0 ]; then
            echo "envio-cli (pair $i alone) ended with status $status:"
            tail -n 20 "$DATA/alone-$i.log"
            exit 1
        fi
        printf '    pair %-3s alone %8.2f s\n' "$i" "$s"
        ALONE=$(awk -v a="$ALONE" -v b="$s" 'BEGIN { print a + b }')
    done
    ALONE_RT=$(($(all_round_trips) - rt0))
}

# One plan run under /usr/bin/time -v. Sets SECS, RSS_KB, PLAN_RT.
plan() { # N JOBS
    local n=$1 jobs=$2 file=$DATA/plan-$1.toml log=$DATA/plan-$1-$2.log t rt0 status=0
    write_plan "$n" "$file"
    rt0=$(all_round_trips)
    t=$(date +%s.%N)
    /usr/bin/time -v -o "$DATA/time-$n-$jobs.txt" "$CLI" plan "$file" --trabajos "$jobs" --json \
        </dev/null >"$log.json" 2>"$log" || status=$?
    SECS=$(seconds_since "$t")
    PLAN_RT=$(($(all_round_trips) - rt0))
    if [ $status -ne 0 ]; then
        echo "envio-cli plan ($n pairs, --trabajos $jobs) ended with status $status:"
        tail -n 20 "$log"
        head -c 2000 "$log.json"
        exit 1
    fi
    RSS_KB=$(sed -nE 's/.*Maximum resident set size \(kbytes\): ([0-9]+).*/\1/p' "$DATA/time-$n-$jobs.txt")
}

echo
echo "== $PAIRS pairs, $ROWS $KIND rows each all differing, round trip $((2 * DELAY_MS)) ms (rounds: $ROUNDS)"
sum_alone=0 sum_one=0 sum_three=0
for r in $(seq "$ROUNDS"); do
    echo "  -- round $r"
    reset_all "$PAIRS"
    alone "$PAIRS"
    check_all "$PAIRS"
    printf '    %-34s %8.2f s, %d round trips\n' "sum of the pairs alone" "$ALONE" "$ALONE_RT"
    sum_alone=$(awk -v a="$sum_alone" -v b="$ALONE" 'BEGIN { print a + b }')

    reset_all "$PAIRS"
    plan "$PAIRS" 1
    check_all "$PAIRS"
    printf '    %-34s %8.2f s, %d round trips, peak RSS %d KB\n' "plan, --trabajos 1" "$SECS" "$PLAN_RT" "$RSS_KB"
    sum_one=$(awk -v a="$sum_one" -v b="$SECS" 'BEGIN { print a + b }')

    reset_all "$PAIRS"
    plan "$PAIRS" 3
    check_all "$PAIRS"
    printf '    %-34s %8.2f s, %d round trips, peak RSS %d KB\n' "plan, --trabajos 3" "$SECS" "$PLAN_RT" "$RSS_KB"
    sum_three=$(awk -v a="$sum_three" -v b="$SECS" 'BEGIN { print a + b }')
    RSS_SMALL=$RSS_KB
done
awk -v a="$sum_alone" -v o="$sum_one" -v t="$sum_three" -v n="$ROUNDS" -v p="$PAIRS" -v rt=$((2 * DELAY_MS)) 'BEGIN {
    a /= n; o /= n; t /= n
    printf "RESULT plan %d pairs rt=%dms: alone (sum) %.2f s; plan --trabajos 1 %.2f s (%.2fx the sum); --trabajos 3 %.2f s (%.2fx the sum; goal <= 0.50x: %s)\n",
        p, rt, a, o, o / a, t, t / a, t <= 0.5 * a ? "met" : "NOT met" }'

if [ "$PAIRS_LARGE" -gt 0 ]; then
    echo
    echo "== memory: the plan with $PAIRS_LARGE pairs, --trabajos 3"
    reset_all "$PAIRS_LARGE"
    plan "$PAIRS_LARGE" 3
    check_all "$PAIRS_LARGE"
    printf '    %-34s %8.2f s, %d round trips, peak RSS %d KB\n' "plan, $PAIRS_LARGE pairs, --trabajos 3" "$SECS" "$PLAN_RT" "$RSS_KB"
    awk -v s="$RSS_SMALL" -v l="$RSS_KB" -v ps="$PAIRS" -v pl="$PAIRS_LARGE" 'BEGIN {
        printf "RESULT plan memory (--trabajos 3): peak RSS %d KB with %d pairs, %d KB with %d pairs (%+.1f %%)\n",
            s, ps, l, pl, (l - s) * 100 / s }'
fi
