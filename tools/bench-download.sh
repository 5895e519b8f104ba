#!/bin/sh
# Builds the benchmarks (Release) and runs the download benchmark: the support
# library's HTTP client against curl, both fetching one file from a local nginx
# over HTTPS. Arguments go to the benchmark (--size-mib N, --runs N, --keep).
set -eu
cd "$(dirname "$0")/.."
./tools/install-deps.sh
# shellcheck source=tools/buildlog.sh
. ./tools/buildlog.sh
build_bench bench_download
exec "$BENCH_DIR/bin/bench_download" "$@"
