#!/usr/bin/env bash
# Redraws the PNG sizes of the application icon from its SVG (needs rsvg-convert, package
# librsvg2-bin). Run by hand after changing the SVG; the PNGs are kept in the repository so
# that building needs no SVG renderer.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" com.orvane.envio.svg -o "com.orvane.envio-$size.png"
done
