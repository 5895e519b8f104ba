#!/bin/sh
# Builds the benchmarks (Release) and runs the adapter's component download benchmark: a
# large "/fwrepo/" file of the simulated controller through the REST adapter against
# curl -o from the same simulator, with the peak memory of both. Arguments go to the
# benchmark (--size-mib N, --small-mib N, --runs N, --keep).
set -eu
cd "$(dirname "$0")/.."
./tools/install-deps.sh
# shellcheck source=tools/buildlog.sh
. ./tools/buildlog.sh
build_bench bench_adapter_download ombrix-sim
exec "$BENCH_DIR/bin/bench_adapter_download" "$@"
