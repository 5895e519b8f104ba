#!/bin/sh
# Builds the benchmarks (Release) and runs the download benchmark: the support
# library's HTTP client against curl, both fetching one file from a local nginx
# over HTTPS. Arguments go to the benchmark (--size-mib N, --runs N, --keep).
set -eu
cd "$(dirname "$0")/.."
./tools/install-deps.sh
BUILD_DIR=${NUV_BENCH_BUILD_DIR:-build-bench}
# shellcheck source=tools/buildlog.sh
. ./tools/buildlog.sh
mkdir -p "$BUILD_DIR"
LOG="$BUILD_DIR/build.log"
: >"$LOG"
build_logged "$LOG" cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNUV_BUILD_BENCH=ON \
    -DNUV_BUILD_TESTS=OFF
build_logged "$LOG" cmake --build "$BUILD_DIR" -j "$(nproc)" --target bench_download
exec "$BUILD_DIR/bin/bench_download" "$@"
