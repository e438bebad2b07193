#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for SECONDS (default 60):
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# targets: registro servidores opciones valores diario_valores
# New inputs go to <build>/corpus/<target>, findings to <build>/hallazgos/; the exit status is
# not 0 when a target found one. ENVIO_FUZZ_DIR picks another build directory than build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${ENVIO_FUZZ_DIR:-$root/build-fuzz}
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(registro servidores opciones valores diario_valores)

scripts/install-deps.sh fuzz

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
    -DENVIO_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}
mkdir -p "$build/hallazgos"
status=0
for t in "${targets[@]}"; do
    mkdir -p "$build/corpus/$t"
    dict=()
    [ -f "tests/fuzz/$t.dict" ] && dict=(-dict="tests/fuzz/$t.dict")
    echo "== fuzz_$t: $seconds s"
    "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$build/hallazgos/$t-" -print_final_stats=1 "${dict[@]}" \
        "$build/corpus/$t" "tests/fuzz/corpus/$t" 2>"$build/fuzz_$t.log" || {
        status=1
        tail -n 60 "$build/fuzz_$t.log" >&2
    }
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)' "$build/fuzz_$t.log" || true
done
exit $status
