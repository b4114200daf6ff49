#!/usr/bin/env bash
# Installs what is missing, builds, checks formatting, runs every test twice: in a normal
# build and in an AddressSanitizer + UndefinedBehaviorSanitizer build, then fuzzes every
# fuzz target for a minute (clang, libFuzzer, ASan + UBSan).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
quendal_install test

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== formatting"
scripts/check-format.sh

echo "== build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUENDAL_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== fuzz every target for a minute"
scripts/fuzz.sh all 60
