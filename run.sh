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
build_logged "$LOG" cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNUV_BUILD_TESTS=OFF
build_logged "$LOG" cmake --build "$BUILD_DIR" -j "$(nproc)"
exec ./tools/run-demo.sh "$BUILD_DIR"
