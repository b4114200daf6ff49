#!/usr/bin/env bash
# Draws the program's own pictures with ImageMagick and writes them to app/assets/:
# the About picture (about.jpg, 400 x 300) and the program icon (quendal.png at 256 x 256,
# quendal-48.png at 48 x 48). The results are committed; run this again after changing it.
set -euo pipefail
cd "$(dirname "$0")/.."
out=app/assets
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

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

# ---- Program icon ----
convert -size 256x256 xc:none \
  -fill '#1F4E9C' -stroke none -draw "roundrectangle 8,8 248,248 44,44" \
  -fill '#2F6CC8' -draw "roundrectangle 8,8 248,200 44,44" \
  -draw "$(page 58 36 118 154 30 | sed 's/stroke-width 2/stroke-width 5/; s/stroke-width 3/stroke-width 8/g')" \
  -fill '#FFFFFF90' -stroke '#12264E' -strokewidth 12 -draw "circle 160,156 160,112" \
  -stroke '#12264E' -strokewidth 22 -draw "line 193,189 226,222" \
  -depth 8 -strip "$tmp/icon.png"
cp "$tmp/icon.png" "$out/quendal.png"
convert "$tmp/icon.png" -resize 48x48 -depth 8 -strip "$out/quendal-48.png"
echo "wrote $out/about.jpg $out/quendal.png $out/quendal-48.png"
