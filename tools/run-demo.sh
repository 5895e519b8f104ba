#!/bin/sh
# Shows the service at work the way an administrator would see it on a host: the demo
# driver lays out a throw-away root with the simulated controller (sim/ombrix) and the
# host-tool stand-ins (sim/bin), starts nuv as the service, lets it run two passes,
# stops it with SIGTERM and prints the exit status, the controller writes and the log;
# then, on a root of its own, the main job: "nuv -status", "nuv -set" to queued updates
# and "autodeployreboot", which starts the service through the esxcli stand-in, "nuv
# -status" while the service works the controller's update task queue (downloads,
# installs, states reported, a reboot), "nuv -set mode=ondemand", and what the
# controller, the host and the log hold afterwards; then, in a fresh root, an
# administrator's "nuv -stage" of a baseline made by sim/xup/mkbaseline.sh, with the
# console, the end state, the system inventory and the staged files.
set -eu
BUILD_DIR=$1
PATH="$(pwd)/sim/bin:$PATH"
export PATH
exec "$BUILD_DIR/bin/nuv-service-demo"
