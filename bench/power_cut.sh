#!/usr/bin/env bash
# What a power cut right after a content rewrite leaves of the files, for quendal-batch and
# the tools users would otherwise reach for: each runs tests/cli/power_cut_test.sh's
# procedure (a loop-mounted XFS image, 300 files rewritten, the file system shut down with
# its log flushed, mounted again) and one line per tool tells what came back.
# Needs root, loop devices and XFS, like the test. Environment: QUENDAL_POWER_CUT_FILES.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
quendal_install bench test

build=$PWD/build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENDAL_BUILD_GUI=OFF \
  -DQUENDAL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target quendal-batch >/dev/null
qb=$build/cli/quendal-batch

# shellcheck disable=SC2016 # expanded by the test's shell
tools=(
  "quendal-batch|"
  'sed -i|find "$DIR" -type f -exec sed -i s/alpha/omega/g {} +'
  'sd|find "$DIR" -type f -exec sd -s alpha omega {} +'
)
echo "| tool | after the power cut |"
echo "| --- | --- |"
for entry in "${tools[@]}"; do
  name=${entry%%|*}
  rewrite=${entry#*|}
  set +e
  result=$(QUENDAL_POWER_CUT_REWRITE=${rewrite} tests/cli/power_cut_test.sh "$qb" 2>&1)
  code=$?
  set -e
  if [ "$code" -eq 77 ]; then
    echo "cannot run here: $result" >&2
    exit 77
  fi
  echo "| $name | $(grep -m1 '^after the power cut' <<<"$result" | sed 's/^after the power cut, //') |"
done
