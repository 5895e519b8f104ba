#!/bin/sh
# Installs what is missing, builds the program (Release) and runs its main job in a
# temporary root against the stand-ins of sim/.
set -eu
cd "$(dirname "$0")"
./tools/install-deps.sh
BUILD_DIR=${NUV_RUN_BUILD_DIR:-build-release}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNUV_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" >/dev/null
exec ./tools/run-demo.sh "$BUILD_DIR"
