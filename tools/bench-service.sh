#!/bin/sh
# Builds the benchmarks (Release) and runs the idle-service benchmark: the program as the
# service on a throw-away host root against an idle simulated controller (an empty update
# task queue), PollingIntervalInMinutes 60, for 10 minutes of program time under
# NUV_TIME_SCALE: CPU time, controller requests and health-log records of each pass and
# of the idle ticks, and the service's peak memory, beside one "nuv -status" with the
# waits its log names, and how soon a service ends after a SIGTERM sent during a pass.
# Arguments go to the benchmark (--minutes N, --interval N, --time-scale N, --runs N,
# --keep, --requests).
set -eu
cd "$(dirname "$0")/.."
./tools/install-deps.sh
# shellcheck source=tools/buildlog.sh
. ./tools/buildlog.sh
build_bench bench_service_idle nuv ombrix-sim
exec "$BENCH_DIR/bin/bench_service_idle" "$@"
