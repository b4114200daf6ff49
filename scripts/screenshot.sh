#!/usr/bin/env bash
# Builds the program and draws its windows to PNG files under a virtual X display:
#   scripts/screenshot.sh [OUTPUT_FOLDER]      (default: build-screens/)
# Then copies the README's pictures to docs/: the main window with a typical run filled in
# (main-window.png), widened (main-wide.png), and the preview with a coloured diff
# (preview.png) and with "Problems only" (preview-problems.png).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
quendal_install test
out=${1:-build-screens}
build=${QUENDAL_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target quendal-screenshot
xvfb-run -a -s "-screen 0 1024x768x24" "$build/app/quendal-screenshot" "$out"
mkdir -p docs
cp "$out/main-example.png" docs/main-window.png
for picture in main-wide.png preview.png preview-problems.png; do
  cp "$out/$picture" "docs/$picture"
done
echo "README pictures: docs/main-window.png docs/main-wide.png docs/preview.png docs/preview-problems.png"
