# shellcheck shell=sh
# Shared part of the host-tool stand-ins; sourced, never run.
# Each stand-in records its argument list and answers from a state directory below
# NUV_ROOT (see README.md); it refuses to run without NUV_ROOT so that it can never
# touch the machine it runs on.

if [ -z "${NUV_ROOT:-}" ] || [ "$NUV_ROOT" = "/" ]; then
    echo "${0##*/}: stand-in refuses to run without NUV_ROOT" >&2
    exit 2
fi

SIM_TOOL=${0##*/}
SIM_STATE="$NUV_ROOT/sim/state/$SIM_TOOL"
SIM_LOG="$NUV_ROOT/sim/log/$SIM_TOOL.calls"
mkdir -p "$NUV_ROOT/sim/log" "$SIM_STATE"

# One record per call: the argument count, then each argument, each ended by a NUL.
sim_record_call() {
    {
        printf '%d\0' "$#"
        for sim_arg in "$@"; do
            printf '%s\0' "$sim_arg"
        done
    } >>"$SIM_LOG"
}

# Prints a state file, or the default when the test did not seed it.
sim_state() {
    if [ -f "$SIM_STATE/$1" ]; then
        cat "$SIM_STATE/$1"
    else
        printf '%s\n' "$2"
    fi
}

# A test forces a failure with "exit" (any call) or "exit.<key>" (one sub-command):
# the file holds the exit status, "stderr" or "stderr.<key>" what is printed first.
sim_forced_exit() {
    for sim_key in ${1:+"exit.$1"} exit; do
        if [ -f "$SIM_STATE/$sim_key" ]; then
            sim_err="stderr${sim_key#exit}"
            [ -f "$SIM_STATE/$sim_err" ] && cat "$SIM_STATE/$sim_err" >&2
            exit "$(cat "$SIM_STATE/$sim_key")"
        fi
    done
}

# A test makes a tool slow, or silent until it is killed, with "delay" (any call) or
# "delay.<key>" (one sub-command): the file holds the seconds to wait before answering.
# "hold" or "hold.<key>" keeps the call waiting until the test removes the file, so that
# the test, not a clock, decides how long the call lasts.
sim_forced_delay() {
    for sim_key in ${1:+"hold.$1"} hold; do
        while [ -f "$SIM_STATE/$sim_key" ]; do
            sleep 0.05
        done
    done
    for sim_key in ${1:+"delay.$1"} delay; do
        if [ -f "$SIM_STATE/$sim_key" ]; then
            sleep "$(cat "$SIM_STATE/$sim_key")"
            return 0
        fi
    done
}

# True when a name may be used as one file name inside the state directory.
sim_plain_name() {
    case "$1" in
    "" | . | .. | */* | -*) return 1 ;;
    esac
    return 0
}

# Paths a stand-in acts on must lie inside the test root; a ".." segment could lead out.
sim_inside_root() {
    case "$1" in
    */../* | */..) return 1 ;;
    "$NUV_ROOT"/*) return 0 ;;
    esac
    return 1
}
