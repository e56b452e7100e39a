#!/usr/bin/env bash
# The display benchmark in one run: makes the pictures once (bench/make-bench-pictures.sh), then runs
# build/bench/display_bench over them. See bench/README.md.
#   bench/display_bench.sh PICTURE_DIR [BUILD_DIR] [display_bench options...]
set -euo pipefail
. "$(dirname -- "${BASH_SOURCE[0]}")/../tests/fixtures/script_lib.sh"
if [ $# -lt 1 ] || [ -z "$1" ]; then
  usage 'PICTURE_DIR [BUILD_DIR] [--count N] [--hits N] [--keep]'
fi
here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
pictures=$1
shift
build="$here/../build"
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  build=$1
  shift
fi
bench="$build/bench/display_bench"
[ -x "$bench" ] || { echo "$0: $bench is missing: build the display_bench target first" >&2; exit 1; }
"$here/make-bench-pictures.sh" "$pictures" 200
exec "$bench" "$pictures" "$@"
