#!/bin/sh
# Builds the benchmarks (Release) and runs the package verifier benchmark: its checksum
# and signature checks against sha512sum -c, openssl dgst and rpm --checksig of the same
# files. Arguments go to the benchmark (--size-mib N, --files N, --rpms N, --runs N, --keep).
set -eu
cd "$(dirname "$0")/.."
./tools/install-deps.sh
# shellcheck source=tools/buildlog.sh
. ./tools/buildlog.sh
build_bench bench_verifier
exec "$BENCH_DIR/bin/bench_verifier" "$@"
