#!/bin/sh
# Installs the Debian packages nuv builds, tests and runs with. Safe to run again.
set -eu

PKGS="cmake ninja-build g++ pkg-config
qtbase5-dev libsqlite3-dev libssl-dev libjsoncpp-dev rapidjson-dev zlib1g-dev libminizip-dev libtss2-dev
libgtest-dev libgmock-dev libbenchmark-dev
swtpm swtpm-tools xorriso fuseiso fuse3 rpm gnupg sqlite3 nginx-light curl clang openssl unzip
clang-format shellcheck
libfuse3-dev
redfishtool python3-sushy python3"

missing=""
for p in $PKGS; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y --no-install-recommends $missing
