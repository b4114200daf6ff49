#!/usr/bin/env bash
# The layer check passes on the repository and rejects an upward include and a system
# header outside platform/, each in a small tree of its own.
set -euo pipefail
check=$1
repo=$2
"$check" "$repo"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/text" "$tree/run" "$tree/files"
printf '#include "text/text.h"\n' >"$tree/run/ok.h"
"$check" "$tree"

printf '#include "run/run.h"\n' >"$tree/text/up.h"
if "$check" "$tree" 2>/dev/null; then
  echo "an upward include was accepted" >&2
  exit 1
fi
rm "$tree/text/up.h"

printf '#include <unistd.h>\n' >"$tree/files/os.cpp"
if "$check" "$tree" 2>/dev/null; then
  echo "a system header outside platform/ was accepted" >&2
  exit 1
fi
echo "layer check: 3 passed, 0 failed"
