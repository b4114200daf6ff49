#!/usr/bin/env bash
# Renders the program icon app/assets/quendal.svg to the PNG sizes a desktop looks for
# (app/assets/icons/quendal-<size>.png, 16 to 256 pixels square). The PNGs are committed
# so that building needs no SVG renderer; run this again after changing the SVG.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
quendal_install test
out=app/assets/icons
mkdir -p "$out"
for size in 16 22 24 32 48 64 128 256; do
  rsvg-convert --width "$size" --height "$size" app/assets/quendal.svg -o "$out/quendal-$size.png"
done
echo "wrote $out/quendal-{16,22,24,32,48,64,128,256}.png"
