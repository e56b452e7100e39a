#!/usr/bin/env bash
# Draws the 岚舟 mark (mist drifting over two peaks, a sailing boat on the water) with ImageMagick
# and writes the page's logo and the application icons from one 512-pixel master, so every size is
# the same drawing. Run it again after changing the drawing; its outputs are committed.
#   icons/make-icons.sh        writes web/logo.png, icons/32x32.png, icons/128x128.png, icons/256x256.png
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The design grid is 512 x 512; the rounded square leaves a 12-pixel margin for the corners' smoothing.
convert -size 512x512 gradient:'#9460ff-#3a0fb0' -alpha off \
  \( -size 512x512 xc:black -fill white -draw "roundrectangle 12,12 499,499 116,116" \) \
  -alpha off -compose CopyOpacity -composite -compose Over \
  -stroke none \
  -fill 'rgba(200,182,255,0.50)' \
  -draw "path 'M 60 322 L 184 178 Q 194 166 204 178 L 256 238 L 318 160 Q 328 148 338 160 L 462 322 Z'" \
  -fill 'rgba(255,255,255,0.72)' \
  -draw "roundrectangle 88,218 236,240 11,11" \
  -draw "roundrectangle 132,268 232,288 10,10" \
  -draw "roundrectangle 336,250 430,270 10,10" \
  -fill white \
  -draw "path 'M 256 330 L 256 164 Q 256 156 262 162 L 350 330 Z'" \
  -draw "path 'M 128 350 L 384 350 Q 360 410 256 410 Q 152 410 128 350 Z'" \
  -fill none -stroke 'rgba(255,255,255,0.55)' -strokewidth 14 -draw "stroke-linecap round" \
  -draw "line 190,446 322,446" \
  -depth 8 "$work/master.png"

# -strip and the excluded chunks keep the files free of time stamps, so a rerun changes no byte.
write_size() {  # size, output
  convert "$work/master.png" -resize "$1x$1" -depth 8 -strip \
    -define png:exclude-chunks=date,time -define png:compression-level=9 "$2"
}
write_size 128 "$top/web/logo.png"
write_size 32 "$top/icons/32x32.png"
write_size 128 "$top/icons/128x128.png"
write_size 256 "$top/icons/256x256.png"
