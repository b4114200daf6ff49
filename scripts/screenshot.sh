#!/usr/bin/env bash
# Builds the program and draws its windows to PNG files under a virtual X display:
#   scripts/screenshot.sh [OUTPUT_FOLDER]      (default: build-screens/)
#   QT_SCALE_FACTOR=2 scripts/screenshot.sh build-screens-2x   (a screen twice as large)
# Then copies the README's pictures to docs/: the main window with a typical run filled in
# (main-window.png), widened (main-wide.png), the preview with a coloured diff
# (preview.png) and with "Problems only" (preview-problems.png), and patterns: both
# "Regular expression" boxes' tab with a pattern and a counter (main-regex.png), the
# preview of that run (preview-regex.png), the window after it (main-counter-result.png)
# and a pattern the engine refuses (main-invalid-pattern.png). A run with QT_SCALE_FACTOR
# set copies nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
quendal_install test
out=${1:-build-screens}
build=${QUENDAL_BUILD_DIR:-build}
scale=${QT_SCALE_FACTOR:-1}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target quendal-screenshot
# The windows size themselves to the screen: it grows with the scale, so they look alike.
screen="$((1024 * scale))x$((768 * scale))x24"
xvfb-run -a -s "-screen 0 $screen" "$build/app/quendal-screenshot" "$out"
if [ "$scale" != 1 ]; then
  exit 0
fi
mkdir -p docs
cp "$out/main-example.png" docs/main-window.png
cp "$out/main-regex-name.png" docs/main-regex.png
for picture in main-wide.png preview.png preview-problems.png preview-regex.png \
               main-counter-result.png main-invalid-pattern.png; do
  cp "$out/$picture" "docs/$picture"
done
echo "README pictures: docs/main-window.png docs/main-wide.png docs/preview.png" \
     "docs/preview-problems.png docs/main-regex.png docs/preview-regex.png" \
     "docs/main-counter-result.png docs/main-invalid-pattern.png"
