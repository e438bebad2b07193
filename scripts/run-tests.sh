#!/usr/bin/env bash
# The whole test run: dependencies, build, a private Firebird server, every test.
# Exits with the status of ctest. Arguments go to ctest (e.g. -R fixtures); ENVIO_BUILD_DIR
# picks another build directory than build/, ENVIO_BUILD_TARGETS a few targets instead of all.
# ENVIO_SANITIZE=1 builds with AddressSanitizer and
# UndefinedBehaviorSanitizer (give it a build directory of its own, e.g. build-asan): any
# finding, a leak of ours included, fails the test that made it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${ENVIO_BUILD_DIR:-$root/build}

scripts/install-deps.sh

sanitize=OFF
if [ "${ENVIO_SANITIZE:-0}" = 1 ]; then
    sanitize=ON
    # Exit status 86 for any finding (a leak too): never mistaken for one of envio-cli's own.
    # intercept_tls_get_addr=0: with GCC 12's runtime intercepting __tls_get_addr, some test
    # programs end in a crash of LeakSanitizer's tracer at exit (a defect of that runtime)
    # instead of a leak check; without the interception they finish and leaks still show.
    export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:exitcode=86:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:intercept_tls_get_addr=0}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:exitcode=86:print_stacktrace=1}
    export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp:print_suppressions=0}
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DENVIO_SANITIZE=$sanitize
# ENVIO_BUILD_TARGETS builds only those (with -R picking their tests), e.g. for the slower
# sanitizer build.
read -ra targets <<<"${ENVIO_BUILD_TARGETS:-all}"
cmake --build "$build" -j2 --target "${targets[@]}"

# The first free port from $ENVIO_TEST_PORT (default 3057) on (nothing answers a connect there).
port=${ENVIO_TEST_PORT:-3057}
while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
    port=$((port + 1))
    [ $port -lt $((${ENVIO_TEST_PORT:-3057} + 100)) ] || { echo "run-tests.sh: no free port" >&2; exit 1; }
done

work=$(mktemp -d /tmp/envio-tests.XXXXXX)
chmod 0755 "$work" # the server's user must reach its directory inside
cleanup() {
    "$root/scripts/test-server.sh" stop "$work/server" || true
    rm -rf "$work"
}
trap cleanup EXIT

exports=$(scripts/test-server.sh start "$work/server" "$port")
while IFS='=' read -r name value; do
    case "$name" in
    ENVIO_TEST_SERVER | ENVIO_TEST_PASSWORD_FILE) export "$name=$value" ;;
    esac
done <<<"$exports"
[ -n "${ENVIO_TEST_SERVER:-}" ] || { echo "run-tests.sh: the test server did not start" >&2; exit 1; }

status=0
ctest --test-dir "$build" --output-on-failure "$@" || status=$?
exit $status
