#!/usr/bin/env bash
# The fuzz targets run long: each for SECONDS (default 600), all at once, their
# grown corpora kept in build-fuzz/corpus/ so that each run goes on from the
# last. The unit lane runs the same targets for 20 s from the seeds alone.
#   bench/fuzz.sh [SECONDS] [NAME…]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
scripts/fuzz build >/dev/null
FUZZ_KEEP_CORPUS=1 exec scripts/fuzz run "$seconds" "$@"
