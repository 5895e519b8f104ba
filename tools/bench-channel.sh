#!/bin/sh
# Builds the benchmarks (Release) and runs the channel download benchmark: a repository
# file fetched from the simulated controller over the host channel, security off and
# on, against cp. Needs /dev/fuse and root. Arguments go to the benchmark
# (--size-mib N, --runs N, --keep).
set -eu
cd "$(dirname "$0")/.."
./tools/install-deps.sh
# shellcheck source=tools/buildlog.sh
. ./tools/buildlog.sh
build_bench bench_channel_download ombrix-sim
exec "$BENCH_DIR/bin/bench_channel_download" "$@"
