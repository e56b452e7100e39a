#!/usr/bin/env bash
# The screening benchmark in one run: makes the pictures once (bench/make-bench-pictures.sh), then runs
# build/bench/analyze_bench over them. See bench/README.md.
#   bench/analyze_bench.sh PICTURE_DIR [BUILD_DIR] [analyze_bench options...]
set -euo pipefail
. "$(dirname -- "${BASH_SOURCE[0]}")/../tests/fixtures/script_lib.sh"
if [ $# -lt 1 ] || [ -z "$1" ]; then
  usage 'PICTURE_DIR [BUILD_DIR] [--count N] [--keep]'
fi
here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
pictures=$1
shift
build="$here/../build"
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  build=$1
  shift
fi
bench="$build/bench/analyze_bench"
[ -x "$bench" ] || { echo "$0: $bench is missing: build the analyze_bench target first" >&2; exit 1; }
"$here/make-bench-pictures.sh" "$pictures" 100
exec "$bench" "$pictures" "$@"
