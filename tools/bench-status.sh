#!/bin/sh
# Builds the benchmarks (Release) and runs the status benchmark: one "nuv -status" on a
# throw-away host root against a simulated controller that delays every request (50 ms),
# beside one curl that reads each distinct resource the program read; prints both wall
# times, their ratio, the program's requests per distinct resource and its TLS connections;
# over several runs the best, median and worst ratio. Arguments go to the
# benchmark (--delay-ms N, --time-scale N, --runs N, --keep).
set -eu
cd "$(dirname "$0")/.."
./tools/install-deps.sh
# shellcheck source=tools/buildlog.sh
. ./tools/buildlog.sh
build_bench bench_status_report nuv ombrix-sim
exec "$BENCH_DIR/bin/bench_status_report" "$@"
