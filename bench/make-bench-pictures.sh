#!/usr/bin/env bash
# Makes COUNT (default 200) realistic 24 MP JPEGs for the display benchmark: 6000 x 4000, quality 90,
# with fine detail (ImageMagick's plasma fractal) and sensor-like Gaussian noise, each picture its own
# (four detail textures, each shifted, mirrored and noised differently per file), so no two files
# share their compressed data. With --raw, each picture is a 6000 x 4000 DNG instead
# (tests/fixtures/make_dng.py, about 50 MB) that embeds such a JPEG, without the noise and at
# quality 85, as a camera embeds its full-size preview. Made once: a stamp records what made the
# folder, and a second run with the same count does nothing.
#   bench/make-bench-pictures.sh [--raw] DIR [COUNT]
set -euo pipefail
here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
. "$here/../tests/fixtures/script_lib.sh"
raw=0
if [ "${1:-}" = --raw ]; then
  raw=1
  shift
fi
if [ $# -lt 1 ] || [ $# -gt 2 ] || [ -z "$1" ]; then
  usage '[--raw] DIR [COUNT]'
fi
dir=$1
count=${2:-200}
case $count in '' | *[!0-9]*) echo "$0: COUNT must be a number" >&2; exit 2 ;; esac
require_tools convert
[ "$raw" = 0 ] || require_tools python3
mkdir -p -- "$dir"
dir=$(cd -- "$dir" && pwd)
stamp="$(sha256sum <"${BASH_SOURCE[0]}" | cut -d' ' -f1) $count $raw"
if [ -f "$dir/.stamp" ] && [ "$(cat -- "$dir/.stamp")" = "$stamp" ]; then
  exit 0
fi
rm -f -- "$dir/.stamp"
work=$(mktemp -d "$dir/.work.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))

echo "making 4 detail textures (6000x4000, about 15 s each, $jobs at a time) ..."
printf '%s\n' 1 2 3 4 | xargs -P "$jobs" -I{} \
  convert -size 6000x4000 -seed {} plasma:fractal "$work/base{}.ppm"

echo "making $count pictures, $jobs at a time ..."
make_one() {  # index work dir raw maker
  local i=$1 work=$2 dir=$3 raw=$4 maker=$5
  local name
  name=$(printf 'IMG_%04d.jpg' "$i")
  local base=$(( i % 4 + 1 )) dx=$(( (i * 733) % 6000 )) dy=$(( (i * 389) % 4000 ))
  local flop=() noise
  (( i % 2 )) && flop=(-flop)
  if [ "$raw" = 1 ]; then
    local shot
    shot=$(printf 'DSC_%04d.dng' "$i")
    convert "$work/base$base.ppm" -roll "+$dx+$dy" "${flop[@]}" -quality 85 "$work/$name"
    python3 "$maker" --size 6000x4000 --preview "$work/$name" "$work/$shot"
    rm -f -- "$work/$name"
    mv -f -- "$work/$shot" "$dir/$shot"
    return
  fi
  noise=$(printf '0.%02d' $(( 25 + (i * 7) % 30 )))  # 0.25 ... 0.54: different ISO settings
  convert "$work/base$base.ppm" -roll "+$dx+$dy" "${flop[@]}" -seed "$(( i + 100 ))" -attenuate "$noise" \
    +noise Gaussian -quality 90 "$work/$name"
  mv -f -- "$work/$name" "$dir/$name"
}
export -f make_one
seq 0 $(( count - 1 )) | xargs -P "$jobs" -I{} bash -c 'make_one "$@"' _ {} "$work" "$dir" "$raw" \
  "$here/../tests/fixtures/make_dng.py"
printf '%s\n' "$stamp" >"$dir/.stamp"
echo "done: $count pictures in $dir"
