#!/usr/bin/env bash
# The screening benchmark over 100 pictures made once. See bench/README.md.
#   bench/analyze_bench.sh PICTURE_DIR [BUILD_DIR] [--count N] [--keep]
exec "$(dirname -- "${BASH_SOURCE[0]}")/bench-with-pictures.sh" analyze_bench 100 "$@"
