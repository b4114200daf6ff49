#!/usr/bin/env bash
# Installs what is missing, builds the window (nothing else), and starts it. Arguments go to
# the program: ./run.sh ~/notes opens it on that folder.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
quendal_install run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target quendal
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: set DISPLAY (or run under xvfb-run) to start the window." >&2
  exit 1
fi
exec build/app/quendal "$@"
