#!/bin/sh
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test.
set -eu
cd "$(dirname "$0")"
./tools/install-deps.sh
./tools/check.sh
BUILD_DIR=${NUV_TEST_BUILD_DIR:-build-test}
JOBS=$(nproc)
# The configuration-script cases sign with the tests' own key, which only this build trusts;
# the program of this build looks for a controller's factory default on loopback only, so
# that the cases that reach it stay on the machine.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNUV_SANITIZE=ON -DNUV_BUILD_TESTS=ON \
    -DNUV_TRUST_TEST_SIGNER=ON -DNUV_VNIC_USE_TEST_ADDRESS=ON
cmake --build "$BUILD_DIR" -j "$JOBS"
(cd "$BUILD_DIR" && ctest --output-on-failure -j "$JOBS")

# The fuzz targets need clang; each seed corpus tests/fuzz/corpus/<name> replays through
# fuzz_<name> as a regression test. The program itself is built there too, so that every
# layer of the service is known to compile with clang.
if command -v clang++ >/dev/null 2>&1; then
    FUZZ_DIR=${NUV_FUZZ_BUILD_DIR:-build-fuzz}
    CC=clang CXX=clang++ cmake -S . -B "$FUZZ_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNUV_BUILD_FUZZ=ON >/dev/null
    set -- nuv
    for corpus in tests/fuzz/corpus/*/; do
        set -- "$@" "fuzz_$(basename "$corpus")"
    done
    cmake --build "$FUZZ_DIR" -j "$JOBS" --target "$@"
    for corpus in tests/fuzz/corpus/*/; do
        name=$(basename "$corpus")
        "$FUZZ_DIR/bin/fuzz_$name" -runs=0 "$corpus"
    done
fi
