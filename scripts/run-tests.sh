#!/usr/bin/env bash
# The whole test run: dependencies, build, a private Firebird server, every test.
# Exits with the status of ctest. Arguments go to ctest (e.g. -R fixtures); ENVIO_BUILD_DIR
# picks another build directory than build/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${ENVIO_BUILD_DIR:-$root/build}

scripts/install-deps.sh

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j2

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
