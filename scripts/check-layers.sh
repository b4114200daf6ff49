#!/usr/bin/env bash
# Checks that every #include of the program's own headers points down the layers, and
# that system calls stay in platform/. Run by the build (target "layers") on every build.
# Usage: scripts/check-layers.sh [ROOT]   (ROOT defaults to the repository)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}

# Which layers each layer may include (its own always).
declare -A allowed=(
  [text]=""
  [platform]="text"
  [files]="text platform"
  [run]="text platform files"
  [cli]="text platform files run"
  [controls]="platform"
  [app]="text platform files run controls"
)
# Headers of the operating system that only platform/ may include.
os_headers='unistd\.h|fcntl\.h|dirent\.h|signal\.h|sys/[a-z_]+\.h|termios\.h|pthread\.h|linux/[a-z_]+\.h'

status=0
for layer in "${!allowed[@]}"; do
  [ -d "$root/$layer" ] || continue
  while IFS= read -r -d '' file; do
    while IFS=: read -r line include; do
      target=${include%%/*}
      if [ "$target" = "$layer" ] || [ "$target" = "quendal" ]; then
        continue  # its own headers, and the generated version header
      fi
      if [[ " ${allowed[$layer]} " != *" $target "* ]]; then
        echo "${file#"$root"/}:$line: $layer/ may not include \"$include\"" >&2
        status=1
      fi
    done < <(grep -n -o -E '^#include "[a-z_]+/[^"]+"' "$file" | sed -E 's/#include "([^"]+)"/\1/')
    if [ "$layer" != platform ]; then
      while IFS= read -r hit; do
        echo "${file#"$root"/}:${hit%%:*}: system header outside platform/: ${hit#*:}" >&2
        status=1
      done < <(grep -n -E "^#include <($os_headers)>" "$file" || true)
    fi
  done < <(find "$root/$layer" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
done
exit $status
