#!/bin/sh
# Builds the benchmarks (Release) and runs the component installer benchmark: a bundle
# nested three archives deep installed with deployComponent against "unzip -q" of the
# three levels by hand, wall time and peak staging disk use. Arguments go to the
# benchmark (--size-mib N, --runs N, --keep).
set -eu
cd "$(dirname "$0")/.."
./tools/install-deps.sh
# shellcheck source=tools/buildlog.sh
. ./tools/buildlog.sh
build_bench bench_install
exec "$BENCH_DIR/bin/bench_install" "$@"
