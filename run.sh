#!/bin/sh
# Installs what is missing, builds the program (Release) and runs its main job in a
# temporary root against the stand-ins of sim/.
set -eu
cd "$(dirname "$0")"
./tools/install-deps.sh
BUILD_DIR=${NUV_RUN_BUILD_DIR:-build-release}
# shellcheck source=tools/buildlog.sh
. ./tools/buildlog.sh
mkdir -p "$BUILD_DIR"
LOG="$BUILD_DIR/build.log"
: >"$LOG"
# The demo driver is the end-to-end host of the tests, so the test support is configured;
# only the program, the simulator and the driver are built.
build_logged "$LOG" cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNUV_BUILD_TESTS=ON
build_logged "$LOG" cmake --build "$BUILD_DIR" -j "$(nproc)" --target nuv ombrix-sim xup-sim nuv-service-demo
exec ./tools/run-demo.sh "$BUILD_DIR"
