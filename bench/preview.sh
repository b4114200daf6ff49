#!/usr/bin/env bash
# Times the preview on a tree of 100 000 files (10 folders with 9 subfolders each, 1 000
# files in each of the 100 folders): the dry run alone, the preview window filling its
# list, the longest the window went without handling events, and quendal-batch --dry-run
# over the same tree for comparison.
#   bench/preview.sh            (QUENDAL_BENCH_TMP: where the tree is made, default /var/tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QUENDAL_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target quendal-preview-bench quendal-batch >/dev/null
work=$(mktemp -d "${QUENDAL_BENCH_TMP:-/var/tmp}/quendal-preview.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/gen" bench/gen.c
"$work/gen" tree "$work/tree" 10 9 1000
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$build/app/quendal-preview-bench" "$work/tree"
start=$(date +%s%N)
"$build/cli/quendal-batch" --dry-run --case upper -s "$work/tree" >/dev/null
echo "quendal-batch --dry-run:  $((($(date +%s%N) - start) / 1000000)) ms"
