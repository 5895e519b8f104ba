#!/bin/sh
# Runs the built program the way an administrator would, in a throw-away root.
set -eu
BUILD_DIR=$1
ROOT=$(mktemp -d "${TMPDIR:-/tmp}/nuv-run.XXXXXX")
trap 'rm -rf "$ROOT"' EXIT
mkdir -p "$ROOT/opt/nuv/tmp" "$ROOT/opt/nuv/vital" "$ROOT/tmp" "$ROOT/var/run/rizere"
chmod 700 "$ROOT/opt/nuv/vital"
# The host has the supported management controller on its PCI bus.
mkdir -p "$ROOT/sim/state/lspci"
echo "0000:01:00.2 1e7a:0b10 1e7a:0040 V/    /    A V zqombrix     Ombrix" >"$ROOT/sim/state/lspci/devices"
export NUV_ROOT="$ROOT"
PATH="$(pwd)/sim/bin:$PATH"
export PATH
echo "== nuv -version (root $ROOT)"
set +e
"$BUILD_DIR/bin/nuv" -version
status=$?
set -e
echo "== exit status $status"
for f in "$ROOT"/opt/nuv/tmp/*.log; do
    [ -e "$f" ] || continue
    echo "== $f"
    cat "$f"
done
