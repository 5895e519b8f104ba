# shellcheck shell=sh
# Sourced by the scripts that build before they run something: the build's output goes
# to a log file, which is printed only when a step fails.

# build_logged LOG COMMAND...: appends the command's output to LOG; on failure prints
# LOG to standard error and ends the script with status 1.
build_logged() {
    build_log=$1
    shift
    if ! "$@" >>"$build_log" 2>&1; then
        echo "Build failed; its output, kept in $build_log:" >&2
        cat "$build_log" >&2
        exit 1
    fi
}

# build_bench TARGET...: configures the benchmark build (Release, no tests) in
# NUV_BENCH_BUILD_DIR (default build-bench) and builds the targets with NUV_BENCH_JOBS
# jobs (default: one a core); sets BENCH_DIR.
build_bench() {
    BENCH_DIR=${NUV_BENCH_BUILD_DIR:-build-bench}
    mkdir -p "$BENCH_DIR"
    bench_log="$BENCH_DIR/build.log"
    : >"$bench_log"
    build_logged "$bench_log" cmake -S . -B "$BENCH_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNUV_BUILD_BENCH=ON \
        -DNUV_BUILD_TESTS=OFF
    build_logged "$bench_log" cmake --build "$BENCH_DIR" -j "${NUV_BENCH_JOBS:-$(nproc)}" --target "$@"
}
