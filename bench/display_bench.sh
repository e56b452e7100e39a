#!/usr/bin/env bash
# The display benchmark over 200 pictures made once. See bench/README.md.
#   bench/display_bench.sh PICTURE_DIR [BUILD_DIR] [--count N] [--hits N] [--keep]
exec "$(dirname -- "${BASH_SOURCE[0]}")/bench-with-pictures.sh" display_bench 200 "$@"
