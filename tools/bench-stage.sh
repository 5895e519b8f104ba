#!/bin/sh
# Builds the program, the simulator, the stand-in update manager and the stage benchmark
# (Release, with the test support the benchmark drives the program through) and runs it:
# "nuv -stage" of a 2 GiB baseline from a fuseiso mount against cp -r of the same tree,
# and the wall time of a stage with nothing to install with its fixed waits' share.
# Arguments go to the benchmark (--size-mib N, --runs N, --keep). Needs /dev/fuse.
set -eu
cd "$(dirname "$0")/.."
./tools/install-deps.sh
# shellcheck source=tools/buildlog.sh
. ./tools/buildlog.sh
BENCH_DIR=${NUV_BENCH_BUILD_DIR:-build-bench-stage}
mkdir -p "$BENCH_DIR"
LOG="$BENCH_DIR/build.log"
: >"$LOG"
build_logged "$LOG" cmake -S . -B "$BENCH_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNUV_BUILD_BENCH=ON \
    -DNUV_BUILD_TESTS=ON
build_logged "$LOG" cmake --build "$BENCH_DIR" -j "${NUV_BENCH_JOBS:-$(nproc)}" --target bench_stage
PATH="$(pwd)/sim/bin:$PATH"
export PATH
exec "$BENCH_DIR/bin/bench_stage" "$@"
