#!/usr/bin/env bash
# Draws the About picture (app/assets/about.jpg, 400 x 300) with ImageMagick. The result is
# committed; run this again after changing it. The program icon is app/assets/quendal.svg,
# rendered to PNGs by scripts/make-icons.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
out=app/assets
mkdir -p "$out"

# A sheet of paper with a folded corner and text lines, its top-left corner at (x, y).
page() {
  local x=$1 y=$2 w=$3 h=$4 f=$5
  local r=$((x + w)) b=$((y + h))
  echo "fill white stroke '#4F5F7A' stroke-width 2 polygon $x,$y $((r - f)),$y $r,$((y + f)) $r,$b $x,$b"
  echo "fill '#DCE4EE' polygon $((r - f)),$y $((r - f)),$((y + f)) $r,$((y + f))"
  local line
  for line in 0 1 2 3 4; do
    local ly=$((y + f + 10 + line * 11))
    local lr=$((r - 10 - (line % 2) * 14))
    echo "stroke '#9FB0C6' stroke-width 3 line $((x + 10)),$ly $lr,$ly"
  done
}

# ---- About picture ----
convert -size 400x300 gradient:'#FBFDFF'-'#BCD0E8' \
  -fill '#FFFFFF60' -stroke none -draw "circle 330,120 330,10" \
  -draw "$(page 32 148 68 88 16)" \
  -draw "$(page 74 160 68 88 16)" \
  -draw "$(page 116 172 68 88 16)" \
  -font DejaVu-Sans-Bold -pointsize 44 -fill '#1B2A5C' -annotate +26+78 'Quendal' \
  -font DejaVu-Sans -pointsize 15 -fill '#3A4A6A' -annotate +29+104 'many files, one batch' \
  -quality 90 -sampling-factor 4:2:0 -strip "$out/about.jpg"
echo "wrote $out/about.jpg"
