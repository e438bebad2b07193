#!/usr/bin/env bash
# Builds the program, creates the demo installation in demo/ when it is missing, and
# starts the program on it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j2 --target envio envio-demo

demo=$root/demo
"$root/build/envio-demo" "$demo"

export ENVIO_REGISTRY=$demo/registry.reg
# The demo servers are local directories opened embedded: the engine checks no password.
export ISC_USER=${ISC_USER:-SYSDBA}
export ISC_PASSWORD=${ISC_PASSWORD:-demo}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display: demo installation ready in $demo (ENVIO_REGISTRY=$ENVIO_REGISTRY); start build/envio on a desktop."
    exit 0
fi
exec "$root/build/envio" "$@"
