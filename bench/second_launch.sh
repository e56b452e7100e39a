#!/bin/sh
# How long a second launch takes to hand its folder to the running window and end.
# Usage: xvfb-run -a bench/second_launch.sh [build/Tovrel] [runs]
set -eu
BINARY=$(realpath "${1:-build/Tovrel}")
RUNS=${2:-5}
WORK=$(mktemp -d)
trap 'kill "$FIRST" 2>/dev/null || true; rm -rf "$WORK"' EXIT
mkdir -p "$WORK/home" "$WORK/config" "$WORK/data" "$WORK/tmp" "$WORK/pictures/a" "$WORK/pictures/b"
mkdir -m 0700 "$WORK/runtime"
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data" XDG_RUNTIME_DIR="$WORK/runtime"
export TMPDIR="$WORK/tmp"
"$BINARY" --folder "$WORK/pictures/a" >/dev/null 2>&1 &
FIRST=$!
# The first window is up once it listens.
while [ ! -S "$WORK/runtime/tovrel/instance.sock" ]; do sleep 0.1; done
sleep 2
i=0
while [ "$i" -lt "$RUNS" ]; do
  start=$(date +%s%N)
  "$BINARY" "$WORK/pictures/b" >/dev/null 2>&1
  end=$(date +%s%N)
  # The same executable started and ended at once: what loading its libraries alone costs here.
  "$BINARY" --apply-update >/dev/null 2>&1 || true
  loaded=$(date +%s%N)
  echo "second launch $i: $(( (end - start) / 1000000 )) ms (start and end alone: $(( (loaded - end) / 1000000 )) ms)"
  i=$((i + 1))
done
