#!/usr/bin/env bash
# Builds the programs, creates the demo installation in demo/ when it is missing, and starts
# the window on it. Without a display it says so and runs the headless runner on the demo
# instead: the invoices of company 001 on server 1 go to company 001 on server 2.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j2 --target envio envio-cli envio-demo

demo=$root/demo
"$root/build/envio-demo" "$demo"

export ENVIO_REGISTRY=$demo/registry.reg
# The demo servers are local directories opened embedded: the engine checks no password.
export ENVIO_SOP_USUARIO=${ENVIO_SOP_USUARIO:-SYSDBA}
export ENVIO_SOP_CLAVE=${ENVIO_SOP_CLAVE:-demo}

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$root/build/envio" "$@"
fi

echo "No hay pantalla gráfica: se ejecuta envio-cli sobre la instalación de demostración (FACTURAS, servidor1/001 -> servidor2/001)."
export ENVIO_ORIGEN_CLAVE=demo ENVIO_DESTINO_CLAVE=demo
status=0
"$root/build/envio-cli" \
    --origen-servidor "$demo/servidor1" --origen-usuario DEMO --origen-compania 001 \
    --destino-servidor "$demo/servidor2" --destino-usuario DEMO --destino-compania 001 \
    --tipo FACTURAS --report "$demo/informe-envio.csv" || status=$?
# The demo holds keys on one side only on purpose, so the runner says 1 ("some rows were
# missing"); that is the demo working.
case $status in
0 | 1) echo "Informe CSV: $demo/informe-envio.csv" ;;
*) exit "$status" ;;
esac
