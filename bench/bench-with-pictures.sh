#!/usr/bin/env bash
# A picture benchmark in one run: makes COUNT pictures once (bench/make-bench-pictures.sh), then runs
# build/bench/BENCH over them. bench/analyze_bench.sh and bench/display_bench.sh call it; see
# bench/README.md.
#   bench/bench-with-pictures.sh BENCH COUNT PICTURE_DIR [BUILD_DIR] [BENCH options...]
set -euo pipefail
. "$(dirname -- "${BASH_SOURCE[0]}")/../tests/fixtures/script_lib.sh"
if [ $# -lt 3 ] || [ -z "$3" ]; then
  usage 'BENCH COUNT PICTURE_DIR [BUILD_DIR] [BENCH options...]'
fi
here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
name=$1
count=$2
pictures=$3
shift 3
build="$here/../build"
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  build=$1
  shift
fi
bench="$build/bench/$name"
[ -x "$bench" ] || { echo "$0: $bench is missing: build the $name target first" >&2; exit 1; }
"$here/make-bench-pictures.sh" "$pictures" "$count"
exec "$bench" "$pictures" "$@"
