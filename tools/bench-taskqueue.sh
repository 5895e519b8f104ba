#!/bin/sh
# Builds the benchmarks (Release) and runs the task-queue benchmark: the program as the
# service on a throw-away host root, its first pass over 0, 1, 10 and 50 queued items of
# the program (small bundles through the esxcli stand-in, no reboot), against
# tools/bench-taskqueue-by-hand.sh doing the least by hand with curl on the same
# simulator: wall time and controller requests per item, and their ratios. Arguments go
# to the benchmark (--runs N, --keep).
set -eu
cd "$(dirname "$0")/.."
./tools/install-deps.sh
# shellcheck source=tools/buildlog.sh
. ./tools/buildlog.sh
build_bench bench_taskqueue nuv ombrix-sim
exec "$BENCH_DIR/bin/bench_taskqueue" "$@"
